import { signal, type ReadonlySignal } from '@preact/signals';
import type { TranscriptRetention } from '../bridge';
import type { SettingsStorage } from '../settings/settings';

export const RETENTION_KEY = 'parlivo-desktop-transcript-retention-v1';
export const RETENTIONS: readonly TranscriptRetention[] = ['7', '30', '90', 'forever'];
export const DEFAULT_RETENTION: TranscriptRetention = '30';

export interface RetentionStore {
  readonly retention: ReadonlySignal<TranscriptRetention>;
  setRetention(value: TranscriptRetention): void;
}

/** How long transcripts are kept: its own key in web storage, read once, written on a change. */
export function createRetentionStore(storage?: SettingsStorage): RetentionStore {
  const store = storage ?? window.localStorage;
  const stored = store.getItem(RETENTION_KEY);
  const retention = signal<TranscriptRetention>(
    RETENTIONS.includes(stored as TranscriptRetention) ? (stored as TranscriptRetention) : DEFAULT_RETENTION,
  );
  return {
    retention,
    setRetention(value) {
      retention.value = value;
      try {
        store.setItem(RETENTION_KEY, value);
      } catch {
        // Storage full or unavailable: the choice holds for this run.
      }
    },
  };
}
