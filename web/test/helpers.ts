import { vi } from 'vitest';
import type { SettingsStorage } from '../src/settings/settings';

/** The page's web storage, in memory; records every write. */
export class MemoryStorage implements SettingsStorage {
  readonly values = new Map<string, string>();
  readonly writes: { key: string; value: string }[] = [];
  failWrites = false;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException('full', 'QuotaExceededError');
    this.writes.push({ key, value });
    this.values.set(key, value);
  }
}

/** Lets pending answers and event deliveries of the fake host run. */
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** With fake timers: moves the clock on and lets every pending promise chain run. */
export const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 50; i++) await Promise.resolve();
};
