import { signal, type ReadonlySignal } from '@preact/signals';
import type { Host } from '../bridge';

/** Starting with the computer: the switch always shows what the system holds, read back. */
export interface Autostart {
  /** null until the host has answered. */
  readonly enabled: ReadonlySignal<boolean | null>;
  readonly error: ReadonlySignal<string>;
  refresh(): Promise<void>;
  setEnabled(enabled: boolean): Promise<void>;
}

export function createAutostart(host: Host): Autostart {
  const enabled = signal<boolean | null>(null);
  const error = signal('');
  const settle = async (answer: Promise<{ enabled: boolean }>) => {
    try {
      enabled.value = (await answer).enabled;
      error.value = '';
    } catch (failure) {
      error.value = String(failure);
    }
  };
  return {
    enabled,
    error,
    refresh: () => settle(host.invoke('autostart_status')),
    async setEnabled(on) {
      await settle(host.invoke('set_autostart', { state: on ? 'on' : 'off' }));
      // After a failed change the switch goes back to what the system holds.
      if (error.value) {
        const reason = error.value;
        await settle(host.invoke('autostart_status'));
        error.value = reason;
      }
    },
  };
}
