import { signal, type ReadonlySignal } from '@preact/signals';

export type LanguageCode = 'zh' | 'en' | 'ja' | 'ko';

export interface DesktopSettings {
  sourceLanguage: LanguageCode;
  targetLanguage: LanguageCode;
  serverUrl: string;
  subtitleFontSize: number;
  subtitleBackgroundColor: string;
  subtitleBackgroundOpacity: number;
}

export const LANGUAGES: ReadonlyArray<{ code: LanguageCode; label: string }> = [
  { code: 'zh', label: '中文' },
  { code: 'en', label: '英文' },
  { code: 'ja', label: '日语' },
  { code: 'ko', label: '韩语' },
];

export const SETTINGS_KEY = 'parlivo-desktop-settings-v2';
/** Written by earlier versions; read when the current key is empty, never written. */
export const LEGACY_SETTINGS_KEY = 'parlivo-desktop-settings';

export const DEFAULT_SERVER_URL: string = __DEFAULT_SERVER_URL__;

export function defaultSettings(): DesktopSettings {
  // Key order here is the key order of the saved JSON text.
  return {
    sourceLanguage: 'ja',
    targetLanguage: 'zh',
    serverUrl: DEFAULT_SERVER_URL,
    subtitleFontSize: 26,
    subtitleBackgroundColor: '#111722',
    subtitleBackgroundOpacity: 72,
  };
}

export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem'>;

function browserStorage(): SettingsStorage {
  return window.localStorage;
}

function readText(storage: SettingsStorage): string {
  const current = storage.getItem(SETTINGS_KEY);
  if (typeof current === 'string' && current !== '') return current;
  const legacy = storage.getItem(LEGACY_SETTINGS_KEY);
  if (typeof legacy === 'string' && legacy !== '') return legacy;
  return '{}';
}

/**
 * Reads the stored record. Stored values are kept as they are (no range or language checks);
 * a missing or false-like value takes its default, and "auto" is no longer a source language.
 * Anything unreadable gives the whole default record.
 */
export function loadSettings(storage?: SettingsStorage): DesktopSettings {
  const defaults = defaultSettings();
  let stored: unknown;
  try {
    stored = JSON.parse(readText(storage ?? browserStorage()));
  } catch {
    return defaults;
  }
  if (stored === null) return defaults;
  const fields =
    typeof stored === 'object' ? (stored as Record<string, unknown>) : ({} as Record<string, unknown>);
  const result = { ...defaults };
  for (const key of Object.keys(defaults) as (keyof DesktopSettings)[]) {
    const value = fields[key];
    if (!value || (key === 'sourceLanguage' && value === 'auto')) continue;
    (result as Record<string, unknown>)[key] = value;
  }
  return result;
}

/** Writes the whole record under the current key. A refused write is dropped silently. */
export function saveSettings(settings: DesktopSettings, storage?: SettingsStorage): void {
  try {
    (storage ?? browserStorage()).setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Storage full or unavailable: the record in memory stays, the next change tries again.
  }
}

export interface SettingsStore {
  readonly settings: ReadonlySignal<DesktopSettings>;
  setSetting<K extends keyof DesktopSettings>(key: K, value: DesktopSettings[K]): void;
}

/** The main view's settings: loaded once, saved at once, and saved again after every change. */
export function createSettingsStore(storage?: SettingsStorage): SettingsStore {
  const settings = signal(loadSettings(storage));
  saveSettings(settings.value, storage);
  return {
    settings,
    setSetting(key, value) {
      settings.value = { ...settings.value, [key]: value };
      saveSettings(settings.value, storage);
    },
  };
}
