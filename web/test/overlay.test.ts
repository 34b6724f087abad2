import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../src/bridge/fake';
import type { HistoryItem, SubtitleUpdate } from '../src/bridge';
import { breakLines, createOverlay, INITIAL_OVERLAY_STATE } from '../src/overlay/overlay';

const T0 = Date.parse('2025-06-01T08:00:00Z');

const item = (id: number, translation = `译文${id}`): HistoryItem => ({
  id,
  source: `source ${id}`,
  translation,
  displayedAt: id,
});

/** The overlay page's store, fed by the main page through the fake host. */
function setup() {
  const shell = new FakeShell();
  const main = shell.host('main');
  const overlay = createOverlay(shell.host('overlay'));
  const send = async (items: HistoryItem[], partial = '', style = INITIAL_OVERLAY_STATE.style) => {
    const update: SubtitleUpdate = { items, partial, status: 'listening', statusText: '正在识别电脑声音', notice: '', style };
    main.emit('subtitle:update', update);
    await vi.advanceTimersByTimeAsync(0);
  };
  const shown = () => overlay.lines.value.map((line) => line.item.id);
  return { shell, overlay, send, shown };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('shown lines', () => {
  it('starts empty with the default style before any message', () => {
    const { overlay } = setup();
    expect(overlay.state.value).toEqual({
      items: [],
      partial: '',
      status: 'idle',
      statusText: '等待识别',
      notice: '',
      style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
    });
    expect(overlay.lines.value).toEqual([]);
  });

  it('of five new items shows the three newest, oldest first, and never shows the other two later', async () => {
    const { send, shown } = setup();
    // Newest first, as the history holds them.
    const items = [5, 4, 3, 2, 1].map((id) => item(id));
    await send(items);
    expect(shown()).toEqual([3, 4, 5]);
    await vi.advanceTimersByTimeAsync(3100);
    await send(items);
    expect(shown()).toEqual([]);
  });

  it('skips items with an empty translation', async () => {
    const { send, shown } = setup();
    await send([item(2, ''), item(1)]);
    expect(shown()).toEqual([1]);
  });

  it('a message with only items already shown adds nothing and keeps their display time', async () => {
    const { overlay, send, shown } = setup();
    await send([item(1)]);
    const expiresAt = overlay.lines.value[0]!.expiresAt;
    await vi.advanceTimersByTimeAsync(1000);
    await send([item(1)], 'partial');
    expect(overlay.lines.value).toEqual([{ item: item(1), expiresAt }]);
    expect(overlay.state.value.partial).toBe('partial');
    await vi.advanceTimersByTimeAsync(2100);
    expect(shown()).toEqual([]);
  });

  it.each([0, 1, 50, 99])('a line that appears %i ms into a pruning period goes between 3000 and 3100 ms', async (offset) => {
    const { send, shown } = setup();
    await vi.advanceTimersByTimeAsync(offset);
    await send([item(1)]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(shown()).toEqual([1]);
    await vi.advanceTimersByTimeAsync(101);
    expect(shown()).toEqual([]);
  });

  it('a fourth new line pushes out the oldest at once; expired lines give way first', async () => {
    const { send, shown } = setup();
    await send([item(1)]);
    await send([item(2), item(1)]);
    await send([item(3), item(2), item(1)]);
    await send([item(4), item(3), item(2), item(1)]);
    expect(shown()).toEqual([2, 3, 4]);
  });

  it('keeps the partial line as long as the messages carry it, and takes each new style whole', async () => {
    const { overlay, send, shown } = setup();
    await send([item(1)], '正在说');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(overlay.state.value.partial).toBe('正在说');
    expect(shown()).toEqual([]);
    const style = { fontSize: 40, backgroundColor: '#000000', backgroundOpacity: 30 };
    await send([item(1)], '', style);
    expect(overlay.state.value).toMatchObject({ partial: '', style });
  });

  it('lines already shown stay when the history is cleared', async () => {
    const { send, shown } = setup();
    await send([item(1)]);
    await send([]);
    expect(shown()).toEqual([1]);
  });

  it('the buttons ask the main view to stop or return; nothing after tear-down', async () => {
    const { shell, overlay, send, shown } = setup();
    overlay.stop();
    overlay.returnToMain();
    overlay.startDragging();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.emitted.map((e) => [e.event, e.payload, e.from])).toEqual([
      ['overlay:ready', null, 'overlay'],
      ['overlay:stop', null, 'overlay'],
      ['overlay:return', null, 'overlay'],
    ]);
    expect(shell.operations.map((o) => `${o.op}@${o.window}`)).toEqual(['startDragging@overlay']);
    await send([item(1)]);
    overlay.dispose();
    await send([item(2), item(1)]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(shown()).toEqual([1]);
  });
});

describe('line breaking', () => {
  it.each([
    ['今天天气很好。我们出去吧。', '今天天气很好。\n我们出去吧。'],
    ['It is late. Go home.', 'It is late.\n Go home.'],
    ['圆周率是3.14左右', '圆周率是3.14左右'],
    ['Version 2. Next', 'Version 2. Next'],
    ['.5 and 5.', '.5 and 5.'],
    ['真的吗。！太好了', '真的吗。！\n太好了'],
    ['What?! Really', 'What?!\n Really'],
    ['Wait...', 'Wait.\n.\n.'],
    ['Wait... then', 'Wait.\n.\n.\n then'],
    ['结束了！  ', '结束了！'],
    ['', ''],
  ])('%j becomes %j', (text, broken) => {
    expect(breakLines(text)).toBe(broken);
  });
});
