// The speech socket's address and the limits on the service's texts.
import { describe, expect, it } from 'vitest';
import { speechSocketUrl } from '../src/session/speech-protocol';
import { listening, result, settle, setup, useFakeClock } from './session-fixture';

useFakeClock();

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
