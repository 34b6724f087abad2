import { signal, type ReadonlySignal } from '@preact/signals';
import type { SettingsStorage } from './settings';

/** The desktop's own switches, kept apart from the settings record. */
export interface DesktopPreferences {
  globalShortcuts: boolean;
}

export const PREFERENCES_KEY = 'parlivo-desktop-preferences-v1';

export function defaultPreferences(): DesktopPreferences {
  return { globalShortcuts: true };
}

/** Reads the stored record; a missing, unreadable or mistyped value takes its default. */
export function loadPreferences(storage: SettingsStorage): DesktopPreferences {
  const result = defaultPreferences();
  let stored: unknown;
  try {
    stored = JSON.parse(storage.getItem(PREFERENCES_KEY) ?? '{}');
  } catch {
    return result;
  }
  if (stored && typeof stored === 'object') {
    const value = (stored as Record<string, unknown>).globalShortcuts;
    if (typeof value === 'boolean') result.globalShortcuts = value;
  }
  return result;
}

export interface PreferencesStore {
  readonly preferences: ReadonlySignal<DesktopPreferences>;
  setPreference<K extends keyof DesktopPreferences>(key: K, value: DesktopPreferences[K]): void;
}

/** Loaded once; written only when the user changes something. A refused write is dropped. */
export function createPreferencesStore(storage?: SettingsStorage): PreferencesStore {
  const store = storage ?? window.localStorage;
  const preferences = signal(loadPreferences(store));
  return {
    preferences,
    setPreference(key, value) {
      preferences.value = { ...preferences.value, [key]: value };
      try {
        store.setItem(PREFERENCES_KEY, JSON.stringify(preferences.value));
      } catch {
        // Storage full or unavailable: the switch holds for this run.
      }
    },
  };
}
