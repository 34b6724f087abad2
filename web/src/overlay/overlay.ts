import { computed, signal, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, PhysicalRect, ReadingOptions, SubtitleUpdate } from '../bridge';
import { defaultReadingOptions } from '../settings/preferences';
import { OVERLAY_MIN_SIZE } from '../session/overlay-place';

export const PRUNE_INTERVAL_MS = 100;

export const INITIAL_OVERLAY_STATE: SubtitleUpdate = {
  items: [],
  partial: '',
  status: 'idle',
  statusText: '等待识别',
  notice: '',
  style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
};

/** An edge or corner of the overlay that the user drags to resize it. */
export type Edge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

/**
 * The window's rectangle after the pointer moved (dx, dy) physical pixels from where it pressed
 * on this edge; never smaller than the minimum, the opposite edge staying where it is.
 */
export function resizedRect(start: PhysicalRect, edge: Edge, dx: number, dy: number): PhysicalRect {
  let { x, y } = start.position;
  let { width, height } = start.size;
  if (edge.includes('e')) width = Math.max(OVERLAY_MIN_SIZE.width, start.size.width + dx);
  if (edge.includes('s')) height = Math.max(OVERLAY_MIN_SIZE.height, start.size.height + dy);
  if (edge.includes('w')) {
    width = Math.max(OVERLAY_MIN_SIZE.width, start.size.width - dx);
    x = start.position.x + start.size.width - width;
  }
  if (edge.includes('n')) {
    height = Math.max(OVERLAY_MIN_SIZE.height, start.size.height - dy);
    y = start.position.y + start.size.height - height;
  }
  return { position: { x: Math.round(x), y: Math.round(y) }, size: { width: Math.round(width), height: Math.round(height) } };
}

export interface ShownLine {
  item: HistoryItem;
  expiresAt: number;
}

/**
 * Puts every sentence of a subtitle on a line of its own: a break after each run of sentence
 * marks, and after each full stop that is not part of a number such as 3.14.
 */
export function breakLines(text: string): string {
  return text
    .replace(/[。！？!?]+/g, '$&\n')
    .replace(/(?<![0-9])\.(?![0-9])/g, '.\n')
    .trimEnd();
}

/** What the overlay shows: the last message from the main view, and the newest translations for a while. */
export interface Overlay {
  readonly state: ReadonlySignal<SubtitleUpdate>;
  readonly lines: ReadonlySignal<ShownLine[]>;
  readonly reading: ReadonlySignal<ReadingOptions>;
  stop(): void;
  returnToMain(): void;
  /** "锁定": from now on the overlay lets the mouse through; the main view keeps the switch. */
  lock(): void;
  startDragging(): void;
  /** A press on an edge at this screen point (physical pixels): the moves that follow resize the window. */
  startResizing(edge: Edge, screenX: number, screenY: number): Promise<void>;
  resizeTo(screenX: number, screenY: number): void;
  endResizing(): void;
  dispose(): void;
}

interface EdgeResize {
  start(edge: Edge, screenX: number, screenY: number): Promise<void>;
  moveTo(screenX: number, screenY: number): void;
  end(): void;
}

/**
 * Resizing the overlay from its edges, one resize at a time: the press's rectangle and pointer,
 * and the newest rectangle asked for while the window is still busy with the one before.
 */
function createEdgeResize(self: ReturnType<Host['currentWindow']>): EdgeResize {
  interface Resize {
    edge: Edge;
    x: number;
    y: number;
    /** The window's rectangle at the press, once the host has answered. */
    start: PhysicalRect | null;
    /** The pointer's latest place, for moves made before that answer. */
    pointer: [number, number] | null;
  }
  let resize: Resize | null = null;
  let pending: PhysicalRect | null = null;
  let busy = false;
  const applyPending = async () => {
    if (busy) return;
    busy = true;
    try {
      while (pending) {
        const rect = pending;
        pending = null;
        await self.setSize(rect.size);
        await self.setPosition(rect.position);
      }
    } catch (error) {
      console.error('resizing the overlay failed:', error);
    } finally {
      busy = false;
    }
  };
  const follow = (press: Resize) => {
    if (!press.start || !press.pointer) return;
    pending = resizedRect(press.start, press.edge, press.pointer[0] - press.x, press.pointer[1] - press.y);
    void applyPending();
  };

  return {
    async start(edge, screenX, screenY) {
      const press: Resize = { edge, x: screenX, y: screenY, start: null, pointer: null };
      resize = press;
      const [position, size] = await Promise.all([self.outerPosition(), self.outerSize()]);
      press.start = { position, size };
      // Moves made while the answer was on its way, even if the button is already up.
      follow(press);
    },
    moveTo(screenX, screenY) {
      if (!resize) return;
      resize.pointer = [screenX, screenY];
      follow(resize);
    },
    end() {
      resize = null;
    },
  };
}

export function createOverlay(host: Host): Overlay {
  const state = signal<SubtitleUpdate>(INITIAL_OVERLAY_STATE);
  const lines = signal<ShownLine[]>([]);
  // Grows for the life of the page: an item is shown once, however many messages still carry it.
  const shownIds = new Set<number>();

  const defaults = defaultReadingOptions();
  const readingOptions = computed(() => state.value.reading ?? defaults);
  const reading = () => readingOptions.value;
  /** Lines still in their display time; with keepLatest the newest one stays regardless. */
  const current = (shown: ShownLine[], now: number) =>
    shown.filter((line, index) => line.expiresAt > now || (reading().keepLatest && index === shown.length - 1));

  const onUpdate = (update: SubtitleUpdate) => {
    state.value = update;
    const { displaySeconds, maxLines } = reading();
    const fresh = update.items
      .filter((item) => item.translation !== '' && !shownIds.has(item.id))
      .sort((a, b) => a.id - b.id);
    if (fresh.length === 0) {
      // Fewer lines chosen in the settings take effect at once.
      if (lines.value.length > maxLines) lines.value = lines.value.slice(-maxLines);
      return;
    }
    const now = Date.now();
    for (const item of fresh) shownIds.add(item.id);
    lines.value = [
      ...lines.value.filter((line) => line.expiresAt > now),
      ...fresh.map((item) => ({ item, expiresAt: now + displaySeconds * 1000 })),
    ].slice(-maxLines);
  };

  const prune = () => {
    const kept = current(lines.value, Date.now());
    if (kept.length !== lines.value.length) lines.value = kept;
  };

  const resizing = createEdgeResize(host.currentWindow());

  const unlisten = host.listen('subtitle:update', onUpdate);
  // The main page may have sent its state before this page was there.
  host.emit('overlay:ready', null);
  const timer = setInterval(prune, PRUNE_INTERVAL_MS);

  return {
    state,
    lines,
    reading: readingOptions,
    stop: () => host.emit('overlay:stop', null),
    returnToMain: () => host.emit('overlay:return', null),
    lock: () => host.emit('overlay:lock', null),
    startDragging() {
      host
        .currentWindow()
        .startDragging()
        .catch((error: unknown) => console.error('dragging the overlay failed:', error));
    },
    startResizing: resizing.start,
    resizeTo: resizing.moveTo,
    endResizing: resizing.end,
    dispose() {
      unlisten();
      clearInterval(timer);
    },
  };
}
