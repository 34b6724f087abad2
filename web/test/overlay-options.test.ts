// The overlay beyond its fixed defaults: reading options, the click-through lock, the place the
// user left it in and resizing from its edges.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOverlayLock } from '../src/app/overlay-lock';
import { FakeShell } from '../src/bridge/fake';
import type { HistoryItem, Monitor, PhysicalRect, ReadingOptions, SubtitleUpdate } from '../src/bridge';
import { createOverlay, INITIAL_OVERLAY_STATE, resizedRect } from '../src/overlay/overlay';
import { centredPlace, overlayPlacement, rememberPlace } from '../src/session/overlay-place';
import { createWindowPlacement } from '../src/session/windows';
import {
  createPreferencesStore,
  defaultReadingOptions,
  loadPreferences,
  PREFERENCES_KEY,
  type OverlayPlace,
} from '../src/settings/preferences';
import { MemoryStorage, settle } from './helpers';

const T0 = Date.parse('2025-06-01T08:00:00Z');

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
});

const item = (id: number): HistoryItem => ({ id, source: `source ${id}`, translation: `译文${id}`, displayedAt: id });

function overlaySetup(reading: Partial<ReadingOptions>) {
  const shell = new FakeShell();
  const main = shell.host('main');
  const overlay = createOverlay(shell.host('overlay'));
  const options = { ...defaultReadingOptions(), ...reading };
  const send = async (items: HistoryItem[]) => {
    const update: SubtitleUpdate = {
      ...INITIAL_OVERLAY_STATE,
      items,
      status: 'listening',
      reading: options,
    };
    main.emit('subtitle:update', update);
    await vi.advanceTimersByTimeAsync(0);
  };
  const shown = () => overlay.lines.value.map((line) => line.item.id);
  return { shell, overlay, send, shown };
}

describe('reading options in the overlay', () => {
  it.each([
    // [options, ms after the line appeared, still shown]
    [{}, 2999, true],
    [{}, 3100, false],
    [{ displaySeconds: 2 }, 1999, true],
    [{ displaySeconds: 2 }, 2100, false],
    [{ displaySeconds: 10 }, 9999, true],
    [{ displaySeconds: 10 }, 10100, false],
    [{ keepLatest: true }, 60_000, true],
  ])('with %o a single line is shown after %i ms: %s', async (options, ms, stays) => {
    const { send, shown } = overlaySetup(options);
    await send([item(1)]);
    await vi.advanceTimersByTimeAsync(ms);
    expect(shown()).toEqual(stays ? [1] : []);
  });

  it('keeping the newest line: the older ones still expire, and the kept one goes once a newer line came', async () => {
    const { send, shown } = overlaySetup({ keepLatest: true });
    await send([item(1)]);
    await vi.advanceTimersByTimeAsync(1000);
    await send([item(2), item(1)]);
    await vi.advanceTimersByTimeAsync(2100);
    expect(shown()).toEqual([2]);
    await vi.advanceTimersByTimeAsync(30_000);
    await send([item(3), item(2), item(1)]);
    expect(shown()).toEqual([3]);
  });

  it.each([
    [1, [4]],
    [2, [3, 4]],
    [3, [2, 3, 4]],
  ])('at most %i lines', async (maxLines, expected) => {
    const { send, shown } = overlaySetup({ maxLines });
    await send([item(4), item(3), item(2), item(1)]);
    expect(shown()).toEqual(expected);
  });

  it('fewer lines chosen while three are shown take effect with the next message', async () => {
    const { shell, overlay, send, shown } = overlaySetup({});
    await send([item(3), item(2), item(1)]);
    const update: SubtitleUpdate = {
      ...INITIAL_OVERLAY_STATE,
      items: [item(3), item(2), item(1)],
      reading: { ...defaultReadingOptions(), maxLines: 1 },
    };
    shell.host('main').emit('subtitle:update', update);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual([3]);
    expect(overlay.reading.value.maxLines).toBe(1);
  });

  it('a message without options reads like the defaults, which are today\'s overlay', async () => {
    const { overlay } = overlaySetup({});
    expect(overlay.reading.value).toEqual({
      bilingual: false,
      displaySeconds: 3,
      keepLatest: false,
      maxLines: 3,
      textColor: '#ffffff',
    });
  });

  it('"锁定" asks the main view to lock', async () => {
    const { shell, overlay } = overlaySetup({});
    overlay.lock();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.emitted.map((e) => [e.event, e.from])).toEqual([
      ['overlay:ready', 'overlay'],
      ['overlay:lock', 'overlay'],
    ]);
  });
});

describe('stored preferences', () => {
  it.each([
    ['nothing', undefined, defaultReadingOptions(), false],
    ['every option', { reading: { bilingual: true, displaySeconds: 7, keepLatest: true, maxLines: 1, textColor: '#FFE08A' }, overlayLocked: true },
      { bilingual: true, displaySeconds: 7, keepLatest: true, maxLines: 1, textColor: '#FFE08A' }, true],
    ['values out of range or mistyped', { reading: { bilingual: 'yes', displaySeconds: 11, keepLatest: 1, maxLines: 0, textColor: 'red' }, overlayLocked: 'on' },
      defaultReadingOptions(), false],
    ['a fraction of a second', { reading: { displaySeconds: 2.5 } }, defaultReadingOptions(), false],
  ])('%s', (_, stored, reading, locked) => {
    const storage = new MemoryStorage(stored === undefined ? {} : { [PREFERENCES_KEY]: JSON.stringify(stored) });
    const preferences = loadPreferences(storage);
    expect(preferences.reading).toEqual(reading);
    expect(preferences.overlayLocked).toBe(locked);
  });

  it('keeps only well-formed places and writes only what differs from the defaults', () => {
    const good: OverlayPlace = {
      monitor: { name: 'A', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
      rect: { position: { x: 10, y: 20 }, size: { width: 800, height: 150 } },
    };
    const storage = new MemoryStorage({
      [PREFERENCES_KEY]: JSON.stringify({ overlayPlaces: [good, { monitor: 'A' }, { ...good, rect: { position: { x: 1 }, size: good.rect.size } }] }),
    });
    const store = createPreferencesStore(storage);
    expect(store.preferences.value.overlayPlaces).toEqual([good]);
    store.setPreference('reading', { ...defaultReadingOptions(), maxLines: 2 });
    expect(JSON.parse(storage.values.get(PREFERENCES_KEY)!)).toEqual({ reading: { maxLines: 2 }, overlayPlaces: [good] });
  });
});

describe('the click-through lock', () => {
  function lockSetup(stored: Record<string, unknown> = {}) {
    const shell = new FakeShell();
    const storage = new MemoryStorage({ [PREFERENCES_KEY]: JSON.stringify(stored) });
    const preferences = createPreferencesStore(storage);
    const lock = createOverlayLock({ host: shell.host('main'), preferences });
    return { shell, storage, lock };
  }

  it('a stored lock is applied at start; an unlocked one asks nothing', async () => {
    const locked = lockSetup({ overlayLocked: true });
    const unlocked = lockSetup();
    await settle();
    expect(locked.shell.argsOf('set_overlay_lock')).toEqual([{ state: 'on' }]);
    expect(locked.shell.overlayLocked).toBe(true);
    expect(unlocked.shell.argsOf('set_overlay_lock')).toEqual([]);
  });

  it('the overlay\'s "锁定" locks and stores; the tray\'s unlock only updates the switch', async () => {
    const { shell, storage, lock } = lockSetup();
    shell.host('overlay').emit('overlay:lock', null);
    await settle();
    expect(lock.locked.value).toBe(true);
    expect(shell.argsOf('set_overlay_lock')).toEqual([{ state: 'on' }]);
    expect(JSON.parse(storage.values.get(PREFERENCES_KEY)!)).toEqual({ overlayLocked: true });
    shell.overlayLocked = false;
    shell.hostEmit('overlay:unlocked', null);
    await settle();
    expect(lock.locked.value).toBe(false);
    expect(shell.argsOf('set_overlay_lock')).toHaveLength(1);
    expect(JSON.parse(storage.values.get(PREFERENCES_KEY)!)).toEqual({});
  });

  it('a refused change shows the host\'s text', async () => {
    const { shell, lock } = lockSetup();
    shell.handle('set_overlay_lock', () => {
      throw 'no overlay';
    });
    await lock.setLocked(true);
    expect(lock.error.value).toBe('no overlay');
  });
});

const monitorA: Monitor = {
  name: 'A',
  position: { x: 0, y: 0 },
  size: { width: 1920, height: 1080 },
  scaleFactor: 1,
  // A 48 px taskbar at the bottom.
  workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1032 } },
};
const monitorB: Monitor = {
  name: 'B',
  position: { x: 1920, y: -200 },
  size: { width: 2560, height: 1440 },
  scaleFactor: 1.5,
  workArea: { position: { x: 1920, y: -200 }, size: { width: 2560, height: 1440 } },
};
const rect = (x: number, y: number, width = 1000, height = 180): PhysicalRect => ({
  position: { x, y },
  size: { width, height },
});
const placeOn = (monitor: Monitor, r: PhysicalRect): OverlayPlace => rememberPlace([], monitor, r)[0]!;

describe('where the overlay goes at a start', () => {
  const size = { width: 1000, height: 180 };
  it.each([
    ['nothing remembered: centred above the taskbar', [], [monitorA], monitorA, rect(460, 1032 - 180 - 36)],
    ['nothing remembered, no taskbar: today\'s placement', [], [monitorB], monitorB, rect(1920 + 780, -200 + 1440 - 180 - 36)],
    ['remembered on a monitor still there', [placeOn(monitorB, rect(2000, 100, 700, 120))], [monitorA, monitorB], monitorA,
      rect(2000, 100, 700, 120)],
    ['the remembered monitor is gone', [placeOn(monitorB, rect(2000, 100))], [monitorA], monitorA, rect(460, 816)],
    ['the remembered monitor changed its geometry', [placeOn(monitorB, rect(2000, 100))],
      [{ ...monitorB, size: { width: 1920, height: 1080 } }], monitorA, rect(460, 816)],
    ['the remembered place now lies under the taskbar', [placeOn(monitorA, rect(100, 950))], [monitorA], monitorA, rect(460, 816)],
    ['the newest place whose monitor is there wins', [placeOn(monitorB, rect(2000, 100)), placeOn(monitorA, rect(100, 200))],
      [monitorA], monitorB, rect(100, 200)],
  ])('%s', (_, places, monitors, main, expected) => {
    expect(overlayPlacement(places, monitors, main, size)).toEqual(expected);
  });

  it('no monitor known: the overlay stays where it is', () => {
    expect(overlayPlacement([], [], null, size)).toBeNull();
  });

  it('an overlay wider than the work area is made to fit', () => {
    const small: Monitor = { ...monitorA, workArea: { position: { x: 0, y: 30 }, size: { width: 800, height: 600 } } };
    expect(centredPlace(small, size)).toEqual(rect(0, 30 + 600 - 180 - 36, 800, 180));
  });

  it('one place per monitor, the newest first', () => {
    const first = rememberPlace([], monitorA, rect(1, 1));
    const second = rememberPlace(first, monitorB, rect(2000, 2));
    const third = rememberPlace(second, monitorA, rect(3, 3));
    expect(third.map((place) => [place.monitor.name, place.rect.position.x])).toEqual([
      ['A', 3],
      ['B', 2000],
    ]);
  });
});

describe('placement between runs', () => {
  function placementSetup() {
    const shell = new FakeShell();
    shell.monitor = monitorA;
    shell.monitors = [monitorA, monitorB];
    shell.window('overlay').size = { width: 1000, height: 180 };
    const storage = new MemoryStorage();
    const preferences = createPreferencesStore(storage);
    const restored = vi.fn();
    const windows = createWindowPlacement(shell.host('main'), preferences, restored);
    return { shell, preferences, windows, storage };
  }

  it('a place the user dragged the overlay to is used at the next start, with its size', async () => {
    const { shell, preferences, windows } = placementSetup();
    await windows.showOverlay();
    expect(shell.window('overlay').position).toEqual({ x: 460, y: 816 });
    // The user drags it to the other monitor and makes it smaller.
    shell.window('overlay').position = { x: 2500, y: 300 };
    shell.window('overlay').size = { width: 600, height: 120 };
    await windows.restoreMainWindow();
    expect(preferences.preferences.value.overlayPlaces.map((p) => p.monitor.name)).toEqual(['B']);
    shell.window('overlay').position = { x: 0, y: 0 };
    shell.window('overlay').size = { width: 1000, height: 180 };
    await windows.showOverlay();
    expect(shell.window('overlay')).toMatchObject({ visible: true, position: { x: 2500, y: 300 }, size: { width: 600, height: 120 } });
  });

  it('an overlay left where it was put remembers nothing', async () => {
    const { windows, storage } = placementSetup();
    await windows.showOverlay();
    await windows.restoreMainWindow();
    expect(storage.values.has(PREFERENCES_KEY)).toBe(false);
  });

  it('"显示字幕" shows the overlay where it is and hides the main window', async () => {
    const { shell, windows } = placementSetup();
    shell.window('overlay').position = { x: 7, y: 8 };
    await windows.revealOverlay();
    expect(shell.window('overlay')).toMatchObject({ visible: true, position: { x: 7, y: 8 } });
    expect(shell.window('main').visible).toBe(false);
  });
});

describe('resizing from the edges', () => {
  const start = rect(100, 500, 1000, 180);
  it.each([
    ['e', 50, 0, rect(100, 500, 1050, 180)],
    ['w', 50, 0, rect(150, 500, 950, 180)],
    ['s', 0, -30, rect(100, 500, 1000, 150)],
    ['n', 0, -30, rect(100, 470, 1000, 210)],
    ['se', -900, -900, rect(100, 500, 480, 90)],
    ['nw', 900, 900, rect(620, 590, 480, 90)],
  ] as const)('%s by (%i, %i)', (edge, dx, dy, expected) => {
    expect(resizedRect(start, edge, dx, dy)).toEqual(expected);
  });

  it('moves and sizes the window it runs in to the last place the pointer had before the release', async () => {
    const shell = new FakeShell();
    shell.window('overlay').position = { x: 100, y: 500 };
    shell.window('overlay').size = { width: 1000, height: 180 };
    const overlay = createOverlay(shell.host('overlay'));
    // The moves and the release come before the host has told the window's rectangle.
    const started = overlay.startResizing('w', 300, 600);
    overlay.resizeTo(310, 600);
    overlay.resizeTo(320, 600);
    overlay.endResizing();
    overlay.resizeTo(900, 600);
    await started;
    await settle();
    expect(shell.window('overlay')).toMatchObject({ position: { x: 120, y: 500 }, size: { width: 980, height: 180 } });
  });
});
