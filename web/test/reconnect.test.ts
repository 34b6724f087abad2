// Reconnecting a live run whose connection was lost.
import { describe, expect, it } from 'vitest';
import { deferred } from '../src/bridge/fake';
import { type FakeSocket } from './fake-socket';
import { listening, result, settle, setup, type Setup, useFakeClock } from './session-fixture';

useFakeClock();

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
