// The speech connection: its ticket, its socket, the waits of its start-up, its message handlers
import { describe, expect, it } from 'vitest';
import { CLOSING, type FakeSocket } from './fake-socket';
import { hangingTicket, listening, settle, setup, useFakeClock } from './session-fixture';
// and the frames it sends.

useFakeClock();

describe('ticket and start-up', () => {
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
});

describe('every wait ends', () => {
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
});

describe('close', () => {
  it('logs the close with its code, whether it was clean, and the reason', async () => {
    const t = setup();
    const socket = await listening(t);
    socket.closed(1006, '', false);
    expect(t.logs()).toContain('ws close code=1006 clean=false reason=(empty)');
  });
});
