import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAccount } from '../src/account/account';
import { createViewState } from '../src/app/view-state';
import { deferred, FakeShell } from '../src/bridge/fake';
import type { SubtitleUpdate, User } from '../src/bridge';
import { createOverlay } from '../src/overlay/overlay';
import { createSession } from '../src/session/session';
import { listenForSessionRequests } from '../src/app/session-requests';
import { END_MESSAGE } from '../../contract/speech';
import { speechSocketUrl } from '../src/session/speech-protocol';
import { createSettingsStore, SETTINGS_KEY } from '../src/settings/settings';
import { CLOSING, FakeSocket } from './fake-socket';
import { MemoryStorage } from './helpers';

const USER: User = { email: 'li@example.com', speechMinutes: 600 };
const SERVER = 'https://speech.example:8443/api';

interface Options {
  signedIn?: boolean;
  labels?: string[];
  serverUrl?: string;
}

/** A main view's session on a fake host and fake sockets, with the clock under the test's control. */
function setup({ signedIn = true, labels, serverUrl = SERVER }: Options = {}) {
  const shell = new FakeShell(labels);
  shell.handle('desktop_speech_session', () => ({ ticket: 'ticket 1/2+3' }));
  shell.handle('desktop_logout', () => null);
  const host = shell.host('main');
  const settings = createSettingsStore(
    new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl, sourceLanguage: 'en', targetLanguage: 'zh' }) }),
  );
  const view = createViewState();
  view.checkingSession.value = false;
  view.user.value = signedIn ? USER : null;
  const sockets: FakeSocket[] = [];
  const session = createSession({
    host,
    settings,
    view,
    openSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
  });
  listenForSessionRequests(host, session);
  const account = createAccount({ host, settings, view, session });
  const state = () => [session.status.value, session.statusText.value];
  const updates = () =>
    shell.emitted.filter((e) => e.event === 'subtitle:update').map((e) => e.payload as SubtitleUpdate);
  const logs = () => shell.argsOf('client_log').map((a) => a.message);
  const count = (command: 'stop_system_audio' | 'start_system_audio' | 'desktop_speech_session') =>
    shell.argsOf(command).length;
  const frame = (fill = 7) => new Array<number>(1920).fill(fill);
  return { shell, host, settings, view, session, account, sockets, state, updates, logs, count, frame };
}

type Setup = ReturnType<typeof setup>;

/** Lets the fake host's answers, event deliveries and due timers run. */
async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

/** Starts a run and lets it reach "listening". */
async function listening(t: Setup): Promise<FakeSocket> {
  const start = t.session.startRecognition();
  await settle();
  const socket = t.sockets.at(-1)!;
  socket.open();
  socket.receive({ event: 'ready' });
  await settle();
  await start;
  expect(t.state()).toEqual(['listening', '正在识别电脑声音']);
  return socket;
}

const result = (targetText: string, sentenceEnd: unknown = true, sentenceId?: unknown) => ({
  event: 'result',
  sourceText: ` src ${targetText} `,
  targetText: ` ${targetText} `,
  sentenceEnd,
  ...(sentenceId === undefined ? {} : { sentenceId }),
});

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2025-06-01T08:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('speech address', () => {
  it.each([
    ['http://127.0.0.1:8787', 'ws://127.0.0.1:8787/ws/speech-translate?ticket=t'],
    ['https://parlivo.com', 'wss://parlivo.com/ws/speech-translate?ticket=t'],
    ['https://speech.example:8443/api/v2?x=1#top', 'wss://speech.example:8443/ws/speech-translate?ticket=t'],
    ['http://[::1]:9000/', 'ws://[::1]:9000/ws/speech-translate?ticket=t'],
    ['parlivo://app/index.html', 'ws://app/ws/speech-translate?ticket=t'],
  ])('%s gives %s', (base, address) => {
    expect(speechSocketUrl(base, 't')).toBe(address);
  });

  it('form-encodes the ticket', () => {
    expect(speechSocketUrl('http://h', 'a b+c/=&d')).toBe('ws://h/ws/speech-translate?ticket=a+b%2Bc%2F%3D%26d');
  });

  it('a base URL that is not absolute fails the start with the parser\'s text', async () => {
    const t = setup({ serverUrl: 'speech.example' });
    await t.session.startRecognition();
    expect(t.state()[0]).toBe('error');
    expect(t.state()[1]).toMatch(/^TypeError: .*Invalid URL/);
    expect(t.sockets).toEqual([]);
  });
});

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

  it('shows the host\'s refusal of a ticket unchanged and opens nothing', async () => {
    const t = setup();
    t.shell.handle('desktop_speech_session', () => {
      throw '语音时长不足，请先充值';
    });
    await t.session.startRecognition();
    await settle();
    expect(t.state()).toEqual(['error', '语音时长不足，请先充值']);
    expect(t.sockets).toEqual([]);
  });

  it.each([
    // Both waits start 500 ms after the connection was created: the first counts from then.
    ['not open 8000 ms after it was created', 7499, (s: FakeSocket) => void s, 'Error: 连接语音识别服务超时'],
    ['no ready 10000 ms after opening', 9999, (s: FakeSocket) => s.open(), 'Error: 实时语音翻译服务响应超时'],
  ])('fails when %s', async (_case, almost, prepare, text) => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    const socket = t.sockets[0]!;
    await settle(500);
    prepare(socket);
    await settle(almost);
    expect(t.session.status.value).toBe('connecting');
    await settle(1);
    expect(t.state()).toEqual(['error', text]);
    expect(socket.closeCalls).toBe(1);
    expect(t.count('start_system_audio')).toBe(0);
    expect(t.count('stop_system_audio')).toBe(1);
  });

  it.each([
    ['an error message', (s: FakeSocket) => s.receive({ event: 'error', message: '语音会话凭证无效或已过期' }), 'Error: 语音会话凭证无效或已过期'],
    ['an error message without text', (s: FakeSocket) => s.receive({ event: 'error', message: '' }), 'Error: 实时语音翻译失败'],
    ['a connection error', (s: FakeSocket) => s.fail(), 'Error: 实时语音翻译服务连接失败'],
  ])('fails on %s before ready and closes the connection', async (_case, happen, text) => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    const socket = t.sockets[0]!;
    socket.open();
    happen(socket);
    await settle();
    expect(t.state()).toEqual(['error', text]);
    expect(socket.closeCalls).toBe(1);
    expect(t.count('start_system_audio')).toBe(0);
    // Frames reaching the page now go nowhere.
    t.shell.hostEmit('audio-frame', t.frame());
    await settle();
    expect(socket.frames).toEqual([]);
  });

  it('fails with its own text on a connection error before opening', async () => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    t.sockets[0]!.fail();
    await settle();
    expect(t.state()).toEqual(['error', 'Error: 语音识别服务连接失败']);
    expect(t.logs()).toContain('cloud speech ws error event');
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

describe('results', () => {
  it('a partial line, then the finished sentence at the front of the history, one broadcast each', async () => {
    const t = setup();
    const socket = await listening(t);
    const before = t.updates().length;
    socket.receive(result('你好', false));
    expect(t.session.partial.value).toBe('你好');
    socket.receive(result('你好世界', true, 's1'));
    expect(t.session.partial.value).toBe('');
    expect(t.session.items.value).toEqual([
      { id: Date.now(), source: 'src 你好世界', translation: '你好世界', displayedAt: Date.now() },
    ]);
    const sent = t.updates().slice(before);
    expect(sent.map((u) => [u.partial, u.items.length, u.status])).toEqual([
      ['你好', 0, 'listening'],
      ['', 1, 'listening'],
    ]);
  });

  it.each([
    ['a repeated sentenceId adds one item', [result('一', true, 'a'), result('一again', true, 'a')], ['一']],
    ['results without sentenceId are all added', [result('一'), result('二'), result('三', true, 0)], ['三', '二', '一']],
    ['7 and "7" are different sentences', [result('数', true, 7), result('字', true, '7'), result('重', true, 7)], ['字', '数']],
    ['an empty translation adds nothing, and does not use up its id', [result('', true, 'x'), result('后来', true, 'x')], ['后来']],
    ['any value that is not false-like ends a sentence', [result('一', 'yes'), result('二', 1), result('部分', 0)], ['二', '一']],
  ])('%s', async (_case, messages, translations) => {
    const t = setup();
    const socket = await listening(t);
    for (const message of messages) socket.receive(message);
    expect(t.session.items.value.map((i) => i.translation)).toEqual(translations);
  });

  it('missing text members count as empty and null is not shown as text', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'result', targetText: '译文', sourceText: null, sentenceEnd: true });
    socket.receive({ event: 'result', sentenceEnd: true });
    expect(t.session.items.value.map((i) => [i.source, i.translation])).toEqual([['', '译文']]);
  });

  it('keeps 30 items: the 31st sentence pushes out the oldest', async () => {
    const t = setup();
    const socket = await listening(t);
    for (let n = 1; n <= 31; n++) socket.receive(result(`第${n}句`, true, n));
    const items = t.session.items.value;
    expect(items).toHaveLength(30);
    expect([items[0]!.translation, items[29]!.translation]).toEqual(['第31句', '第2句']);
  });

  it('gives sentences finished within one millisecond distinct, increasing ids', async () => {
    const t = setup();
    const socket = await listening(t);
    const now = Date.now();
    for (const text of ['一', '二', '三']) socket.receive(result(text));
    const items = t.session.items.value;
    expect(items.map((i) => i.id)).toEqual([now + 2, now + 1, now]);
    expect(items.map((i) => i.displayedAt)).toEqual([now, now, now]);
    // Later sentences never go below an id already given.
    vi.setSystemTime(now + 1);
    socket.receive(result('四'));
    expect(t.session.items.value[0]!.id).toBe(now + 3);
  });

  it.each([
    ['{broken', /^无法解析识别结果：.+/],
    ['null', /^无法解析识别结果：.+/],
  ])('an unparsable message (%s) changes only the status text', async (text, pattern) => {
    const t = setup();
    const socket = await listening(t);
    socket.receive(text);
    expect(t.session.status.value).toBe('listening');
    expect(t.session.statusText.value).toMatch(pattern);
    socket.receive({ event: 'something-else' });
    socket.receive('42');
    expect(t.session.statusText.value).toMatch(pattern);
  });

  it('the history survives a new start and clearHistory leaves the partial line', async () => {
    const t = setup();
    let socket = await listening(t);
    socket.receive(result('一', true, 'a'));
    await t.session.stopRecognition();
    socket.receive({ event: 'final' });
    await settle();
    socket = await listening(t);
    // Seen ids start afresh with each run.
    socket.receive(result('一', true, 'a'));
    socket.receive(result('半', false));
    expect(t.session.items.value.map((i) => i.translation)).toEqual(['一', '一']);
    t.session.clearHistory();
    expect([t.session.items.value, t.session.partial.value]).toEqual([[], '半']);
  });
});

describe('frames', () => {
  it('sends each frame\'s bytes unchanged while the connection is open, drops them otherwise', async () => {
    const t = setup();
    const socket = await listening(t);
    const payload = Array.from({ length: 1920 }, (_, i) => (i * 7) % 256);
    t.shell.hostEmit('audio-frame', payload);
    await settle();
    expect(socket.frames).toHaveLength(1);
    expect(Array.from(socket.frames[0]!)).toEqual(payload);
    expect(t.session.sentFrames.value).toBe(1);

    socket.readyState = CLOSING;
    t.shell.hostEmit('audio-frame', t.frame());
    t.shell.hostEmit('audio-frame', t.frame());
    await settle();
    expect(socket.frames).toHaveLength(1);
    expect(t.session.sentFrames.value).toBe(1);
  });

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

  it.each(['overlay:stop', 'overlay:return'] as const)('%s from the overlay stops with the grace period', async (event) => {
    const t = setup();
    const socket = await listening(t);
    t.shell.host('overlay').emit(event, null);
    await settle();
    expect(t.session.status.value).toBe('stopping');
    expect(socket.texts).toEqual([END_MESSAGE]);
    await settle(15000);
    expect(t.state()).toEqual(['idle', '已停止']);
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

  it('logs the close with its code, whether it was clean, and the reason', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.closed(1006, '', false);
    expect(t.logs()).toContain('ws close code=1006 clean=false reason=(empty)');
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

describe('broadcast', () => {
  it('sends the whole state once at creation and again after each style change only', () => {
    const t = setup();
    expect(t.updates()).toEqual([
      {
        items: [],
        partial: '',
        status: 'idle',
        statusText: '准备就绪',
        notice: '',
        style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
        reading: { bilingual: false, displaySeconds: 3, keepLatest: false, maxLines: 3, textColor: '#ffffff' },
      },
    ]);
    t.settings.setSetting('targetLanguage', 'en');
    t.settings.setSetting('subtitleFontSize', 30);
    t.settings.setSetting('subtitleBackgroundOpacity', 40);
    t.settings.setSetting('subtitleBackgroundColor', '#000000');
    expect(t.updates().map((u) => u.style)).toEqual([
      { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 40 },
      { fontSize: 30, backgroundColor: '#000000', backgroundOpacity: 40 },
    ]);
  });

  it('an overlay page that starts later gets the state it missed, and only it', async () => {
    const t = setup();
    await listening(t);
    t.settings.setSetting('subtitleFontSize', 34);
    const sent = t.updates().length;
    const overlay = createOverlay(t.shell.host('overlay'));
    await settle();
    expect(overlay.state.value).toMatchObject({ status: 'listening', statusText: '正在识别电脑声音', style: { fontSize: 34 } });
    expect(t.shell.emitted.slice(-1)).toMatchObject([{ event: 'subtitle:update', target: 'overlay' }]);
    expect(t.updates()).toHaveLength(sent + 1);
    overlay.dispose();
  });

  it('reaches the overlay while listening, also for a style change', async () => {
    const t = setup();
    await listening(t);
    t.settings.setSetting('subtitleFontSize', 34);
    expect(t.updates().at(-1)).toMatchObject({ status: 'listening', style: { fontSize: 34 } });
  });
});

describe('overlay placement', () => {
  it('centres the overlay near the bottom of the main window\'s monitor, halves rounding up', async () => {
    const t = setup();
    t.shell.monitor = { name: 'm', position: { x: 1920, y: -200 }, size: { width: 2561, height: 1440 }, scaleFactor: 1.5 };
    t.shell.window('overlay').size = { width: 900, height: 220 };
    await t.session.showOverlay();
    expect(t.shell.window('overlay')).toMatchObject({ visible: true, position: { x: 1920 + 831, y: -200 + 1440 - 220 - 36 } });
    expect(t.shell.window('main').visible).toBe(false);
  });

  it('closing the main window during a run shows the overlay again; outside a run nothing', async () => {
    const t = setup();
    t.shell.window('main').visible = false;
    t.shell.hostEmit('main:closed', null);
    await settle();
    expect(t.shell.window('overlay').visible).toBe(false);
    await listening(t);
    // The tray brought the main window back, then the user closed it.
    t.shell.window('overlay').visible = false;
    t.shell.window('main').visible = false;
    t.shell.hostEmit('main:closed', null);
    await settle();
    expect(t.shell.window('overlay').visible).toBe(true);
  });

  it('keeps the overlay where it is when no monitor is known', async () => {
    const t = setup();
    t.shell.monitor = null;
    t.shell.window('overlay').position = { x: 5, y: 6 };
    await t.session.showOverlay();
    expect(t.shell.window('overlay')).toMatchObject({ visible: true, position: { x: 5, y: 6 } });
  });
});

describe('every wait ends', () => {
  /** A start whose ticket request has not been answered. */
  function hangingTicket(t: Setup) {
    const ticket = deferred<{ ticket: string }>();
    t.shell.handle('desktop_speech_session', () => ticket.promise);
    const start = t.session.startRecognition();
    return { ticket, start };
  }

  it('a ticket that never comes fails the start after 20 s; its late answer starts nothing and a new start works', async () => {
    const t = setup();
    const { ticket } = hangingTicket(t);
    await settle(19999);
    expect(t.state()).toEqual(['connecting', '正在连接语音识别服务…']);
    await settle(1);
    expect(t.state()).toEqual(['error', 'Error: 获取语音识别凭证超时，请重试']);
    expect(t.logs()).toContain('start failed: Error: 获取语音识别凭证超时，请重试');
    ticket.resolve({ ticket: 'late' });
    await settle(30000);
    expect(t.sockets).toEqual([]);
    expect(t.state()).toEqual(['error', 'Error: 获取语音识别凭证超时，请重试']);

    t.shell.handle('desktop_speech_session', () => ({ ticket: 'fresh' }));
    await listening(t);
    expect(t.sockets).toHaveLength(1);
  });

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

  it('a cancel while the connection opens ends at once, sends nothing and closes it', async () => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    const socket = t.sockets[0]!;
    await t.session.stopRecognition(true);
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(socket.sent).toEqual([]);
    expect(socket.closeCalls).toBe(1);
    socket.open();
    socket.receive({ event: 'ready' });
    await settle(20000);
    expect(t.count('start_system_audio')).toBe(0);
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

describe('service text limits', () => {
  const long = (n: number, c = '字') => c.repeat(n);

  it.each([
    ['a long translation is cut', { targetText: long(2500) }, long(2000)],
    ['a long source is cut', { sourceText: long(2500, 'a'), targetText: '译' }, '译'],
    ['a number counts as empty', { targetText: 42 }, null],
    ['an object counts as empty, even one that cannot become text', { targetText: { toString: 1 } }, null],
    ['a list counts as empty', { targetText: ['一'] }, null],
  ])('%s', async (_case, fields, translation) => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'result', sentenceEnd: true, sourceText: 'src', ...fields });
    const item = t.session.items.value[0];
    if (translation === null) {
      expect(item).toBeUndefined();
    } else {
      expect(item!.translation).toBe(translation);
      expect(item!.source.length).toBeLessThanOrEqual(2000);
    }
    // The handler survived: the next message is handled.
    socket.receive(result('下一句', false));
    expect(t.session.partial.value).toBe('下一句');
  });

  it('cuts at 2000 without splitting a character made of two code units', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'result', sentenceEnd: false, targetText: 'a' + '😀'.repeat(1500) });
    expect(t.session.partial.value).toBe('a' + '😀'.repeat(999));
  });

  it.each([
    ['a long message is cut', long(3000), long(2000)],
    ['a message that is not a string gives the default text', { text: 'x' }, '实时语音翻译失败'],
  ])('service error: %s', async (_case, message, text) => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'error', message });
    expect(t.state()).toEqual(['error', text]);
  });

  it('cuts the service\'s text in the log', async () => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    const socket = t.sockets.at(-1)!;
    socket.open();
    socket.closed(4000, long(3000, 'r'));
    await settle();
    t.shell.handle('desktop_speech_session', () => {
      throw `后台请求失败 ${long(3000, 'e')}`;
    });
    await t.session.startRecognition();
    await settle();
    const lines = t.logs();
    expect(lines).toContain(`ws close code=4000 clean=false reason=${long(2000, 'r')}`);
    expect(lines.at(-1)).toBe(`start failed: ${`后台请求失败 ${long(3000, 'e')}`.slice(0, 2000)}`);
  });
});

describe('reconnect', () => {
  const RECONNECTING = ['reconnecting', '连接中断，正在重新连接…'];
  /** A frame whose first two bytes carry its number, so order and loss can be read back. */
  const numbered = (n: number) => {
    const bytes = new Array<number>(1920).fill(0);
    bytes[0] = n & 0xff;
    bytes[1] = (n >> 8) & 0xff;
    return bytes;
  };
  const numbersOf = (socket: FakeSocket) => socket.frames.map((f) => f[0]! | (f[1]! << 8));
  const emitFrames = async (t: Setup, from: number, to: number) => {
    for (let n = from; n < to; n++) t.shell.hostEmit('audio-frame', numbered(n));
    await settle();
  };
  /** Lets the next attempt's wait pass and answers its connection with "ready". */
  const reconnected = async (t: Setup, waitMs: number): Promise<FakeSocket> => {
    const before = t.sockets.length;
    await settle(waitMs);
    expect(t.sockets).toHaveLength(before + 1);
    const socket = t.sockets.at(-1)!;
    socket.open();
    socket.receive({ event: 'ready' });
    await settle();
    return socket;
  };

  it.each([
    ['an unexpected close', (s: FakeSocket) => s.closed(1006)],
    ['a connection error and close', (s: FakeSocket) => (s.fail(), s.closed(1006))],
    ['a connection error alone', (s: FakeSocket) => s.fail()],
  ])('%s keeps capture and the overlay, asks for a new ticket after 1 s and goes on', async (_case, lose) => {
    const t = setup();
    const first = await listening(t);
    lose(first);
    await settle();
    expect(t.state()).toEqual(RECONNECTING);
    expect(t.updates().at(-1)).toMatchObject({ status: 'reconnecting', notice: '连接中断，正在重新连接…' });
    expect(t.count('stop_system_audio')).toBe(0);
    expect(t.shell.window('overlay').visible).toBe(true);
    expect(first.closeCalls).toBeGreaterThanOrEqual(1);
    await settle(999);
    expect(t.count('desktop_speech_session')).toBe(1);
    const second = await reconnected(t, 1);
    expect(t.count('desktop_speech_session')).toBe(2);
    expect(t.state()).toEqual(['listening', '正在识别电脑声音']);
    expect(t.updates().at(-1)).toMatchObject({ status: 'listening', notice: '' });
    expect(t.logs()).toContain('reconnect attempt 1 after 1000 ms');
    await emitFrames(t, 0, 2);
    expect(numbersOf(second)).toEqual([0, 1]);
    expect(first.frames).toHaveLength(0);
  });

  // Each way one attempt can fail; the next one follows after 2 s and succeeds.
  it.each([
    ['the ticket is refused', 0, (t: Setup) => t.shell.handle('desktop_speech_session', () => {
      throw '服务暂不可用';
    }), () => undefined],
    ['the connection fails before it opens', 0, () => undefined, (s: FakeSocket) => (s.fail(), s.closed(1006))],
    ['the connection closes before "ready"', 0, () => undefined, (s: FakeSocket) => (s.open(), s.closed(1006))],
    ['the connection never opens', 8000, () => undefined, () => undefined],
    ['"ready" never comes', 10000, () => undefined, (s: FakeSocket) => s.open()],
  ])('an attempt where %s is followed by another', async (_case, timeoutMs, before, during) => {
    const t = setup();
    const first = await listening(t);
    before(t);
    first.closed(1006);
    await settle(1000);
    const failing = t.sockets.at(-1)!;
    if (failing !== first) during(failing);
    await settle(timeoutMs);
    expect(t.state()).toEqual(RECONNECTING);
    expect(t.logs().some((l) => l.startsWith('reconnect attempt 1 failed: '))).toBe(true);
    t.shell.handle('desktop_speech_session', () => ({ ticket: 'ticket 2' }));
    await reconnected(t, 2000);
    expect(t.state()).toEqual(['listening', '正在识别电脑声音']);
    expect(t.count('stop_system_audio')).toBe(0);
    // A late word of the failed attempt's connection does not touch the new one.
    if (failing !== first) failing.closed(1006);
    await settle();
    expect(t.session.status.value).toBe('listening');
  });

  it('backs off 1, 2, 4, 8, 15, 15 s and gives up 60 s after the loss, ending the run as before', async () => {
    const t = setup();
    const first = await listening(t);
    t.shell.handle('desktop_speech_session', () => {
      throw '服务暂不可用';
    });
    const lostAt = Date.now();
    first.closed(1006);
    const attemptsAt: number[] = [];
    for (let s = 0; s < 60; s++) {
      const asked = t.count('desktop_speech_session');
      await settle(1000);
      if (t.count('desktop_speech_session') > asked) attemptsAt.push(Date.now() - lostAt);
    }
    expect(attemptsAt).toEqual([1000, 3000, 7000, 15000, 30000, 45000]);
    expect(t.state()).toEqual(['error', '语音识别服务连接已断开，请重新开始']);
    expect(t.count('stop_system_audio')).toBe(1);
    expect(t.shell.window('main').visible).toBe(true);
    expect(t.shell.window('overlay').visible).toBe(false);
    expect(t.logs()).toContain('reconnect gave up after 6 attempts');
    await settle(60000);
    expect(t.count('desktop_speech_session')).toBe(7);
  });

  it.each([
    ['between attempts', async () => undefined],
    ['while the new connection waits for "ready"', async (t: Setup) => {
      await settle(1000);
      t.sockets.at(-1)!.open();
    }],
  ])('a stop %s ends the run at once and tries no more', async (_case, reach) => {
    const t = setup();
    const first = await listening(t);
    first.closed(1006);
    await settle();
    await reach(t);
    const sockets = t.sockets.length;
    await t.session.stopRecognition(true);
    await settle();
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.count('stop_system_audio')).toBe(1);
    expect(t.shell.window('main').visible).toBe(true);
    for (const socket of t.sockets) expect(socket.closeCalls).toBeGreaterThanOrEqual(1);
    // A "ready" of the abandoned connection starts nothing.
    t.sockets.at(-1)!.receive({ event: 'ready' });
    await settle(60000);
    expect(t.sockets).toHaveLength(sockets);
    expect(t.state()).toEqual(['idle', '已停止']);
    expect(t.sockets.flatMap((s) => s.texts)).toEqual([]);
  });

  it('sends the frames kept meanwhile once and in order, then the live ones; no frame is lost', async () => {
    const t = setup();
    const first = await listening(t);
    await emitFrames(t, 0, 3);
    first.closed(1006);
    await emitFrames(t, 3, 20);
    await settle(1000);
    const second = t.sockets.at(-1)!;
    second.open();
    // Not ready yet: still kept.
    await emitFrames(t, 20, 25);
    expect(second.frames).toHaveLength(0);
    second.receive({ event: 'ready' });
    await emitFrames(t, 25, 30);
    expect(numbersOf(first)).toEqual([0, 1, 2]);
    expect(numbersOf(second)).toEqual(Array.from({ length: 27 }, (_, i) => i + 3));
    expect(t.session.sentFrames.value).toBe(30);
    await t.session.stopRecognition();
    second.receive({ event: 'final' });
    await settle();
    expect(t.logs()).toContain('run ended: frames captured=30 sent=30 dropped=0');
  });

  it('sends again the frames the lost connection had not handed to the network, and only those', async () => {
    const t = setup();
    const first = await listening(t);
    await emitFrames(t, 0, 10);
    first.bufferedAmount = 2 * 1920 + 100;
    first.closed(1006);
    await emitFrames(t, 10, 12);
    const second = await reconnected(t, 1000);
    // The fake records what was handed to it; the last three never left.
    expect(numbersOf(second)).toEqual([7, 8, 9, 10, 11]);
    expect(t.session.sentFrames.value).toBe(12);
    await t.session.stopRecognition();
    second.receive({ event: 'final' });
    await settle();
    expect(t.logs()).toContain('run ended: frames captured=12 sent=12 dropped=0');
  });

  it('keeps the newest 30 s when the wait is longer', async () => {
    const t = setup();
    const first = await listening(t);
    first.closed(1006);
    await emitFrames(t, 0, 620);
    const second = await reconnected(t, 1000);
    const sent = numbersOf(second);
    expect(sent).toHaveLength(500);
    expect(sent[0]).toBe(120);
    expect(sent.at(-1)).toBe(619);
    expect(t.logs()).toContain('reconnected on attempt 1; sent 500 kept frames, 120 dropped');
  });

  it('does not show again a sentence the new connection repeats', async () => {
    const t = setup();
    const first = await listening(t);
    first.receive(result('第一句', true, 's1'));
    first.closed(1006);
    const second = await reconnected(t, 1000);
    second.receive(result('第一句', true, 's1'));
    second.receive(result('第二句', true, 's2'));
    expect(t.session.items.value.map((i) => i.translation)).toEqual(['第二句', '第一句']);
  });

  it.each([
    ['a service error on the new connection', (s: FakeSocket) => s.receive({ event: 'error', message: '语音会话凭证无效或已过期' }), '语音会话凭证无效或已过期'],
    ['a capture error', (_s: FakeSocket, t: Setup) => t.shell.hostEmit('audio-error', 'PulseAudio 采集失败'), 'PulseAudio 采集失败'],
  ])('%s during a reconnect ends the run without more attempts', async (_case, fail, text) => {
    const t = setup();
    const first = await listening(t);
    first.closed(1006);
    await settle(1000);
    const second = t.sockets.at(-1)!;
    second.open();
    fail(second, t);
    await settle();
    expect(t.state()).toEqual(['error', text]);
    expect(t.count('stop_system_audio')).toBe(1);
    await settle(60000);
    expect(t.count('desktop_speech_session')).toBe(2);
  });

  // Only a run that was listening reconnects: a start fails as before, a stop ends as before.
  it.each([
    ['opening', async (s: FakeSocket) => (s.fail(), s.closed(1006)), '语音识别服务连接失败'],
    ['waiting for "ready"', async (s: FakeSocket) => (s.open(), s.closed(1006)), '语音识别服务连接已断开，请重新开始'],
    ['starting the capture', async (s: FakeSocket, t: Setup) => {
      const held = deferred<null>();
      t.shell.handle('start_system_audio', () => held.promise);
      s.open();
      s.receive({ event: 'ready' });
      await settle();
      s.closed(1006);
      held.resolve(null);
    }, '语音识别服务连接已断开，请重新开始'],
  ])('a connection lost while %s fails the start without reconnecting', async (_phase, lose, text) => {
    const t = setup();
    void t.session.startRecognition();
    await settle();
    await lose(t.sockets.at(-1)!, t);
    await settle();
    expect(t.session.status.value).toBe('error');
    expect(t.session.statusText.value).toContain(text);
    await settle(60000);
    expect(t.session.status.value).toBe('error');
    expect(t.count('desktop_speech_session')).toBe(1);
    expect(t.count('start_system_audio')).toBeLessThanOrEqual(1);
    expect(t.sockets).toHaveLength(1);
  });

  it('a service error in the middle of a run does not reconnect', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.receive({ event: 'error', message: '语音时长已用完，请充值后继续' });
    socket.closed(1008, 'balance exhausted', true);
    await settle(60000);
    expect(t.count('desktop_speech_session')).toBe(1);
    expect(t.session.balanceExhausted.value).toBe(true);
  });
});
