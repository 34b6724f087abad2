import { signal, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, SubtitleUpdate } from '../bridge';

export const DISPLAY_MS = 3000;
export const MAX_SHOWN_LINES = 3;
export const PRUNE_INTERVAL_MS = 100;

export const INITIAL_OVERLAY_STATE: SubtitleUpdate = {
  items: [],
  partial: '',
  status: 'idle',
  statusText: '等待识别',
  notice: '',
  style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
};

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
  stop(): void;
  returnToMain(): void;
  startDragging(): void;
  dispose(): void;
}

export function createOverlay(host: Host): Overlay {
  const state = signal<SubtitleUpdate>(INITIAL_OVERLAY_STATE);
  const lines = signal<ShownLine[]>([]);
  // Grows for the life of the page: an item is shown once, however many messages still carry it.
  const shownIds = new Set<number>();

  const onUpdate = (update: SubtitleUpdate) => {
    state.value = update;
    const fresh = update.items
      .filter((item) => item.translation !== '' && !shownIds.has(item.id))
      .sort((a, b) => a.id - b.id);
    if (fresh.length === 0) return;
    const now = Date.now();
    for (const item of fresh) shownIds.add(item.id);
    lines.value = [
      ...lines.value.filter((line) => line.expiresAt > now),
      ...fresh.map((item) => ({ item, expiresAt: now + DISPLAY_MS })),
    ].slice(-MAX_SHOWN_LINES);
  };

  const prune = () => {
    const now = Date.now();
    const kept = lines.value.filter((line) => line.expiresAt > now);
    if (kept.length !== lines.value.length) lines.value = kept;
  };

  const unlisten = host.listen('subtitle:update', onUpdate);
  const timer = setInterval(prune, PRUNE_INTERVAL_MS);

  return {
    state,
    lines,
    stop: () => host.emit('overlay:stop', null),
    returnToMain: () => host.emit('overlay:return', null),
    startDragging() {
      host
        .currentWindow()
        .startDragging()
        .catch((error: unknown) => console.error('dragging the overlay failed:', error));
    },
    dispose() {
      unlisten();
      clearInterval(timer);
    },
  };
}
