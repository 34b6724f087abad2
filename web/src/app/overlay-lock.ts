import { computed, signal, type ReadonlySignal } from '@preact/signals';
import type { Host } from '../bridge';
import type { PreferencesStore } from '../settings/preferences';

/** The overlay's click-through lock: the settings panel's switch, the overlay's "锁定" and the tray's "解锁字幕". */
export interface OverlayLock {
  readonly locked: ReadonlySignal<boolean>;
  /** The host's refusal, if the last change failed; else empty. */
  readonly error: ReadonlySignal<string>;
  setLocked(locked: boolean): Promise<void>;
  dispose(): void;
}

/** The stored switch is applied at start, so the lock survives restarts. */
export function createOverlayLock({ host, preferences }: { host: Host; preferences: PreferencesStore }): OverlayLock {
  const locked = computed(() => preferences.preferences.value.overlayLocked);
  const error = signal('');

  // Changes run one after the other, so the host ends in the state the switch shows.
  let queue: Promise<void> = Promise.resolve();
  const apply = (on: boolean): Promise<void> => {
    queue = queue.then(async () => {
      try {
        await host.invoke('set_overlay_lock', { state: on ? 'on' : 'off' });
        error.value = '';
      } catch (failure) {
        error.value = String(failure);
      }
    });
    return queue;
  };

  const setLocked = (on: boolean) => {
    preferences.setPreference('overlayLocked', on);
    return apply(on);
  };

  const unlistenLock = host.listen('overlay:lock', () => void setLocked(true));
  // The host has already let the overlay take the mouse again; only the switch follows.
  const unlistenUnlocked = host.listen('overlay:unlocked', () => {
    if (locked.value) preferences.setPreference('overlayLocked', false);
  });

  if (locked.value) void apply(true);

  return {
    locked,
    error,
    setLocked,
    dispose() {
      unlistenLock();
      unlistenUnlocked();
    },
  };
}
