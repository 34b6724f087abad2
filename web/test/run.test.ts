// The run: its start, its stop, its release and its failures.
import { describe, expect, it } from 'vitest';
import { END_MESSAGE } from '../../contract/speech';
import { deferred } from '../src/bridge/fake';
import { CLOSING, type FakeSocket } from './fake-socket';
import { hangingTicket, listening, result, SERVER, settle, setup, type Setup, useFakeClock } from './session-fixture';

useFakeClock();

describe('start', () => {
  it('asks for a ticket with the current settings, opens the stream and shows the overlay', async () => {
    const t = setup();
    const start = t.session.startRecognition();
    expect(t.state()).toEqual(['connecting', '正在连接语音识别服务…']);
    await settle();
    expect(t.shell.argsOf('desktop_speech_session')).toEqual([
      { request: { serverUrl: SERVER, sourceLanguage: 'en', targetLanguage: 'zh' } },
    ]);
    const socket = t.sockets[0]!;
    expect(socket.url).toBe('wss://speech.example:8443/ws/speech-translate?ticket=ticket+1%2F2%2B3');
    expect(socket.binaryType).toBe('arraybuffer');
    socket.open();
    await settle();
    expect(t.count('start_system_audio')).toBe(0);
    socket.receive({ event: 'ready' });
    await settle();
    await start;
    expect(t.state()).toEqual(['listening', '正在识别电脑声音']);
    expect(t.shell.window('overlay')).toMatchObject({ visible: true, position: { x: 510, y: 1080 - 220 - 36 } });
    expect(t.shell.window('main').visible).toBe(false);
    expect(t.logs()).toEqual([
      'start cloud speech translation source=en target=zh',
      'cloud speech stream ready audio=pcm16/16000',
      'system audio capture started; listening',
    ]);
  });

  it('does nothing while connecting, listening or stopping', async () => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    await t.session.startRecognition();
    expect([t.count('desktop_speech_session'), t.sockets.length]).toEqual([1, 1]);

    t.sockets[0]!.open();
    t.sockets[0]!.receive({ event: 'ready' });
    await settle();
    await t.session.startRecognition();
    void t.session.stopRecognition();
    await t.session.startRecognition();
    await settle();
    expect(t.session.status.value).toBe('stopping');
    await t.session.startRecognition();
    expect([t.count('desktop_speech_session'), t.sockets.length, t.count('start_system_audio')]).toEqual([1, 1, 1]);
  });

  it('refuses without a signed-in user and asks the host nothing', async () => {
    const t = setup({ signedIn: false });
    await t.session.startRecognition();
    expect(t.state()).toEqual(['error', '请先登录后使用']);
    expect(t.shell.calls).toEqual([]);
  });

  it('stops before the ticket when capture is not supported', async () => {
    const t = setup();
    t.shell.handle('capture_supported', () => false);
    await t.session.startRecognition();
    await settle();
    expect(t.state()).toEqual(['error', 'Error: 当前构建尚未实现此平台的系统声音采集']);
    expect(t.count('desktop_speech_session')).toBe(0);
    expect(t.sockets).toEqual([]);
    expect(t.logs()).toContain('start failed: Error: 当前构建尚未实现此平台的系统声音采集');
  });

  it('a refused capture start fails with the host text and releases everything', async () => {
    const t = setup();
    t.shell.handle('start_system_audio', () => {
      throw '系统声音采集已经在运行';
    });
    void t.session.startRecognition();
    await settle();
    const socket = t.sockets[0]!;
    socket.open();
    socket.receive({ event: 'ready' });
    await settle();
    expect(t.state()).toEqual(['error', '系统声音采集已经在运行']);
    expect(t.count('stop_system_audio')).toBe(1);
    expect(socket.closeCalls).toBe(1);
    t.shell.hostEmit('audio-error', 'late');
    await settle();
    expect(t.session.statusText.value).toBe('系统声音采集已经在运行');
  });

  it('without an overlay window fails after capture started, and stops the capture again', async () => {
    const t = setup({ labels: ['main'] });
    const order: string[] = [];
    t.shell.handle('start_system_audio', () => (order.push('start'), null));
    t.shell.handle('stop_system_audio', () => (order.push('stop'), null));
    void t.session.startRecognition();
    await settle();
    t.sockets[0]!.open();
    t.sockets[0]!.receive({ event: 'ready' });
    await settle();
    expect(t.state()).toEqual(['error', 'Error: 字幕窗口未创建']);
    expect(order).toEqual(['start', 'stop']);
    expect(t.sockets[0]!.closeCalls).toBe(1);
    expect(t.shell.window('main').visible).toBe(true);
  });
});

describe('frames', () => {
  it('the counter starts from 0 at each start', async () => {
    const t = setup();
    const socket = await listening(t);
    t.shell.hostEmit('audio-frame', t.frame());
    await settle();
    await t.session.stopRecognition(false);
    await settle();
    expect(socket.closeCalls).toBe(1);
    void t.session.startRecognition();
    expect(t.session.sentFrames.value).toBe(0);
  });
});

describe('stop', () => {
  it('sends the end message once and ends when "final" comes, keeping the last sentence', async () => {
    const t = setup();
    const socket = await listening(t);
    t.view.settingsOpen.value = true;
    await t.session.stopRecognition();
    expect(t.state()).toEqual(['stopping', '正在完成最后一句…']);
    expect(socket.texts).toEqual([END_MESSAGE]);
    expect(t.count('stop_system_audio')).toBe(1);

    await settle(2000);
    expect(t.session.status.value).toBe('stopping');
    socket.receive(result('最后一句', true, 'last'));
    socket.receive({ event: 'final' });
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.session.items.value[0]!.translation).toBe('最后一句');
    expect(socket.closeCalls).toBe(1);
    expect(t.shell.window('overlay').visible).toBe(false);
    expect(t.shell.window('main')).toMatchObject({ visible: true, focused: true });
    expect(t.view.settingsOpen.value).toBe(false);

    // The grace timer was cancelled: nothing happens at 15 s.
    const calls = t.shell.calls.length;
    await settle(15000);
    expect(t.shell.calls.length).toBe(calls);
  });

  it('without "final" ends when the 15000 ms grace period is over', async () => {
    const t = setup();
    const socket = await listening(t);
    await t.session.stopRecognition();
    await settle(14999);
    expect(t.session.status.value).toBe('stopping');
    await settle(1);
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(socket.closeCalls).toBe(1);
    expect(t.shell.window('main').visible).toBe(true);
  });

  it('on a closing connection sends no end message and waits for the grace period', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.readyState = CLOSING;
    await t.session.stopRecognition();
    expect(socket.texts).toEqual([]);
    // A "final" is not awaited, so it does not end the stop.
    socket.receive({ event: 'final' });
    await settle(14999);
    expect(t.session.status.value).toBe('stopping');
    await settle(1);
    expect(t.state()).toEqual(['idle', '已停止']);
  });

  it('a close while stopping keeps the status text and the stop still ends', async () => {
    const t = setup();
    const socket = await listening(t);
    await t.session.stopRecognition();
    socket.closed(1000, 'done', true);
    expect(t.state()).toEqual(['idle', '正在完成最后一句…']);
    expect(t.logs()).toContain('ws close code=1000 clean=true reason=done');
    await settle(15000);
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.shell.window('main').visible).toBe(true);
  });

  it('ignores a "final" that comes without a stop', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'final' });
    await settle();
    expect(t.session.status.value).toBe('listening');
    expect(socket.closeCalls).toBe(0);
  });

  it('sign-out while listening sends the end message and ends at once', async () => {
    const t = setup();
    const socket = await listening(t);
    await t.account.signOut();
    expect(socket.texts).toEqual([END_MESSAGE]);
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(socket.closeCalls).toBe(1);
    expect(t.view.user.value).toBeNull();
    expect(t.shell.window('main').visible).toBe(true);
  });

  it('two stops in quick succession end once, and do not touch the next run', async () => {
    const t = setup();
    const first = await listening(t);
    const shown: boolean[] = [];
    const stopped: string[] = [];
    t.session.statusText.subscribe((text) => text === '已停止' && stopped.push(text));
    void t.session.stopRecognition();
    void t.session.stopRecognition();
    await settle();
    expect(first.texts).toEqual([END_MESSAGE]);
    first.receive({ event: 'final' });
    await settle();
    expect(stopped).toHaveLength(1);

    const second = await listening(t);
    shown.push(t.shell.window('overlay').visible);
    await settle(15000);
    expect(t.session.status.value).toBe('listening');
    expect(second.closeCalls).toBe(0);
    expect(shown).toEqual([true]);
    expect(stopped).toHaveLength(1);
  });

  it('a stop still waiting for the host when the run ends leaves the next run alone', async () => {
    const t = setup();
    const first = await listening(t);
    const held = deferred<null>();
    t.shell.handle('stop_system_audio', () => held.promise);
    void t.session.stopRecognition();
    await settle();
    t.shell.handle('stop_system_audio', () => null);
    void t.session.stopRecognition();
    await settle();
    first.receive({ event: 'final' });
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);

    const second = await listening(t);
    void t.session.stopRecognition();
    await settle();
    expect(second.texts).toEqual([END_MESSAGE]);
    held.resolve(null);
    await settle(14999);
    // The first request's late answer neither ended the second stop early nor sent anything.
    expect(t.session.status.value).toBe('stopping');
    expect(second.texts).toEqual([END_MESSAGE]);
    expect(first.texts).toEqual([END_MESSAGE]);
    // Nor did it cancel the second stop's grace timer.
    await settle(1);
    expect(t.state()).toEqual(['idle', '已停止']);
  });

  it('without a connection only brings the main window back', async () => {
    const t = setup();
    t.shell.window('overlay').visible = true;
    t.shell.window('main').visible = false;
    t.view.settingsOpen.value = true;
    await t.session.stopRecognition();
    expect(t.shell.window('overlay').visible).toBe(false);
    expect(t.shell.window('main')).toMatchObject({ visible: true, focused: true });
    expect(t.view.settingsOpen.value).toBe(false);
    expect(t.state()).toEqual(['idle', '准备就绪']);
    expect(t.count('stop_system_audio')).toBe(0);
  });

  it('a sign-out during the start ends the run; the start then goes no further', async () => {
    const t = setup();
    const start = t.session.startRecognition();
    await settle();
    const socket = t.sockets[0]!;
    socket.open();
    await t.account.signOut();
    await settle();
    await start;
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(socket.texts).toEqual([END_MESSAGE]);
    expect(socket.closeCalls).toBe(1);
    await settle(10000);
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.count('start_system_audio')).toBe(0);
  });

  it('tear-down of the main view stops without grace', async () => {
    const t = setup();
    const socket = await listening(t);
    await t.session.dispose();
    await settle();
    expect(socket.texts).toEqual([END_MESSAGE]);
    expect(socket.closeCalls).toBe(1);
  });
});

describe('failures in the middle of a run', () => {
  it.each([
    ['a service error', (s: FakeSocket) => s.receive({ event: 'error', message: '语音时长已用完，请充值后继续' }), '语音时长已用完，请充值后继续'],
    ['a capture error', () => undefined, 'WASAPI 系统声音采集失败: device lost'],
  ])('%s stops the capture, releases the run and brings the main window back', async (_case, happen, text) => {
    const t = setup();
    const socket = await listening(t);
    if (text.startsWith('WASAPI')) t.shell.hostEmit('audio-error', text);
    else happen(socket);
    await settle();
    expect(t.state()).toEqual(['error', text]);
    expect(t.count('stop_system_audio')).toBe(1);
    expect(t.shell.window('overlay').visible).toBe(false);
    expect(t.shell.window('main').visible).toBe(true);
    expect(socket.closeCalls).toBeGreaterThanOrEqual(1);
    // The run's subscriptions are gone.
    t.shell.hostEmit('audio-error', 'late');
    t.shell.hostEmit('audio-frame', t.frame());
    await settle();
    expect(t.session.statusText.value).toBe(text);
    expect(t.session.sentFrames.value).toBe(0);
    // The next start begins from nothing and succeeds.
    await listening(t);
  });

  it('a stop after a mid-run failure finds no connection and only switches the windows', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'error', message: '语音时长已用完，请充值后继续' });
    await settle();
    t.shell.host('overlay').emit('overlay:stop', null);
    await settle();
    expect(t.state()).toEqual(['error', '语音时长已用完，请充值后继续']);
    expect(socket.texts).toEqual([]);
  });

  it('a late failure of an older start does not touch the newer run', async () => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    const old = t.sockets[0]!;
    old.open();
    // Closed before "ready": the status allows a new start while the old one still waits.
    old.closed(1006);
    expect(t.state()).toEqual(['error', '语音识别服务连接已断开，请重新开始']);
    const newer = await listening(t);
    const stops = t.count('stop_system_audio');
    await settle(10000);
    expect(t.session.status.value).toBe('listening');
    expect(t.count('stop_system_audio')).toBe(stops);
    expect(newer.closeCalls).toBe(0);
    t.shell.hostEmit('audio-frame', t.frame());
    await settle();
    expect(newer.frames).toHaveLength(1);
    expect(t.shell.window('overlay').visible).toBe(true);
  });
});

describe('every wait ends', () => {
  it.each([
    ['the record button ("取消")', (t: Setup) => t.session.stopRecognition(true)],
    ['the overlay', async (t: Setup) => t.shell.host('overlay').emit('overlay:stop', null)],
    ['sign-out', (t: Setup) => t.account.signOut()],
  ])('a stop by %s while the ticket is awaited ends the start at once, and the late ticket starts nothing', async (_by, stop) => {
    const t = setup();
    const { ticket, start } = hangingTicket(t);
    await settle();
    t.shell.window('main').visible = false;
    await stop(t);
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.shell.window('main').visible).toBe(true);
    ticket.resolve({ ticket: 'late' });
    await settle(30000);
    await start;
    expect(t.sockets).toEqual([]);
    expect(t.count('start_system_audio')).toBe(0);
    expect(t.shell.window('overlay').visible).toBe(false);
    expect(t.state()).toEqual(['idle', '已停止']);
  });
});

describe('clean ends', () => {
  it.each([
    ['"final"', (s: FakeSocket) => s.receive({ event: 'final' }), 0],
    ['the grace timer', () => undefined, 15000],
  ])('a stop ended by %s leaves no partial line', async (_by, end, ms) => {
    const t = setup();
    const socket = await listening(t);
    socket.receive(result('半句', false));
    await t.session.stopRecognition();
    end(socket);
    await settle(ms);
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.session.partial.value).toBe('');
    expect(t.updates().at(-1)).toMatchObject({ partial: '', status: 'idle' });
  });

  it.each([
    ['the error before the stop', true],
    ['the stop before the error', false],
  ])('a service error and a stop together show the error, with %s', async (_order, errorFirst) => {
    const t = setup();
    const socket = await listening(t);
    const error = () => socket.receive({ event: 'error', message: '语音时长已用完，请充值后继续' });
    if (errorFirst) error();
    const stop = t.session.stopRecognition();
    if (!errorFirst) error();
    await stop;
    await settle();
    expect(t.state()).toEqual(['error', '语音时长已用完，请充值后继续']);
    expect(t.shell.window('main').visible).toBe(true);
    expect(socket.closeCalls).toBe(1);
    await settle(15000);
    expect(t.state()).toEqual(['error', '语音时长已用完，请充值后继续']);
    expect(t.count('stop_system_audio')).toBeGreaterThanOrEqual(1);
  });
});
