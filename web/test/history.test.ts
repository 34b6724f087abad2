// The history of the finished sentences and the partial line, as the service's results fill it.
import { describe, expect, it, vi } from 'vitest';
import type { HistoryItem } from '../src/bridge';
import { createHistory, HISTORY_LIMIT } from '../src/session/history';
import { decodeServiceMessage } from '../src/session/speech-protocol';
import { listening, result, settle, setup, useFakeClock } from './session-fixture';

useFakeClock();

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

describe('the history on its own', () => {
  const item = (id: number): HistoryItem => ({ id, source: `s${id}`, translation: `t${id}`, displayedAt: id });
  const take = (history: ReturnType<typeof createHistory>, message: unknown) => {
    const decoded = decodeServiceMessage(JSON.stringify(message));
    if (decoded.kind !== 'result') throw new Error(`not a result: ${decoded.kind}`);
    history.take(decoded);
  };

  it.each([
    ['an empty history takes them all', [], [9, 8], [9, 8]],
    ['only sentences older than the oldest shown go under it', [10, 7], [9, 6, 5], [10, 7, 6, 5]],
    ['nothing older: nothing changes', [10, 7], [8, 7], [10, 7]],
  ])('restoring: %s', (_case, shown, earlier, ids) => {
    const history = createHistory();
    history.restore(shown.map(item));
    const before = history.items.value;
    history.restore(earlier.map(item));
    expect(history.items.value.map((i) => i.id)).toEqual(ids);
    // An unchanged history is the same value, so the overlay gets no update for it.
    if (ids.length === shown.length && shown.length > 0) expect(history.items.value).toBe(before);
  });

  it('restoring keeps at most the limit', () => {
    const history = createHistory();
    history.restore(Array.from({ length: 40 }, (_, i) => item(100 - i)));
    expect(history.items.value).toHaveLength(HISTORY_LIMIT);
    expect(history.items.value.at(-1)!.id).toBe(100 - HISTORY_LIMIT + 1);
  });

  it('keeps each new finished sentence on disk once, and a repeat or a partial line not at all', () => {
    const add = vi.fn();
    const history = createHistory({ add });
    take(history, result('一', false));
    take(history, result('一', true, 'a'));
    take(history, result('一', true, 'a'));
    history.beginRun();
    take(history, result('一', true, 'a'));
    expect(add.mock.calls).toEqual([
      ['src 一', '一'],
      ['src 一', '一'],
    ]);
  });
});
