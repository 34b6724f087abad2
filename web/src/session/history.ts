import { batch, signal, type ReadonlySignal } from '@preact/signals';
import type { HistoryItem } from '../bridge';
import type { TranscriptRecorder } from '../transcripts/transcripts';
import type { ServiceMessage } from './speech-protocol';

export const HISTORY_LIMIT = 30;

export type ResultMessage = Extract<ServiceMessage, { kind: 'result' }>;

/** The finished sentences (newest first) and the sentence being heard. */
export interface History {
  readonly items: ReadonlySignal<HistoryItem[]>;
  /** The sentence being heard; empty between sentences and outside a run. */
  readonly partial: ReadonlySignal<string>;
  /** A result of the service: the partial line, or a finished sentence at the front. */
  take(message: ResultMessage): void;
  /** A new run: no partial line, and sentence ids start afresh; the history stays. */
  beginRun(): void;
  /** No "识别中…" line may outlive its run. */
  clearPartial(): void;
  clear(): void;
  /** Puts earlier sentences (newest first) under whatever the history already holds. */
  restore(earlier: HistoryItem[]): void;
}

/** `transcripts` keeps every finished sentence on disk. */
export function createHistory(transcripts?: Pick<TranscriptRecorder, 'add'>): History {
  const items = signal<HistoryItem[]>([]);
  const partial = signal('');
  // Compared by value and type, so 7 and "7" are different sentences.
  const seenSentenceIds = new Set<unknown>();
  let lastItemId = 0;

  const add = (source: string, translation: string) => {
    const now = Date.now();
    // Items are told apart by id, so two sentences within one millisecond must not share one.
    lastItemId = Math.max(now, lastItemId + 1);
    const item: HistoryItem = { id: lastItemId, source, translation, displayedAt: now };
    items.value = [item, ...items.value].slice(0, HISTORY_LIMIT);
    transcripts?.add(source, translation);
  };

  return {
    items,
    partial,
    take(message) {
      batch(() => {
        if (message.sentenceEnd) {
          const id = message.sentenceId;
          // Without an id a finished sentence never counts as a repeat.
          const repeat = Boolean(id) && seenSentenceIds.has(id);
          if (!repeat && message.translation !== '') {
            if (id) seenSentenceIds.add(id);
            add(message.source, message.translation);
          }
          partial.value = '';
        } else {
          partial.value = message.translation;
        }
      });
    },
    beginRun() {
      partial.value = '';
      seenSentenceIds.clear();
    },
    clearPartial() {
      partial.value = '';
    },
    clear() {
      items.value = [];
    },
    restore(earlier) {
      const oldest = items.value.at(-1)?.id ?? Number.POSITIVE_INFINITY;
      const older = earlier.filter((item) => item.id < oldest);
      // Every change is broadcast to the overlay: nothing restored, nothing changed.
      if (older.length > 0) items.value = [...items.value, ...older].slice(0, HISTORY_LIMIT);
    },
  };
}
