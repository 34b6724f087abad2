import { signal, type ReadonlySignal } from '@preact/signals';
import type { PhysicalPosition, PhysicalRect, PhysicalSize, ReadingOptions } from '../bridge';
import type { SettingsStorage } from './settings';

/** The monitor a place was remembered on: its name and geometry. */
export interface MonitorKey {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
}

/** Where the user left the overlay on one monitor. */
export interface OverlayPlace {
  monitor: MonitorKey;
  rect: PhysicalRect;
}

/** The desktop's own switches, kept apart from the settings record. */
export interface DesktopPreferences {
  globalShortcuts: boolean;
  /** The overlay lets every click through to the window below. */
  overlayLocked: boolean;
  reading: ReadingOptions;
  /** One place per monitor, the one used last first. */
  overlayPlaces: OverlayPlace[];
}

export const PREFERENCES_KEY = 'parlivo-desktop-preferences-v1';

export const DISPLAY_SECONDS = { min: 2, max: 10 } as const;
export const MAX_LINES = { min: 1, max: 3 } as const;
/** Monitors remembered at most; the least recently used place goes first. */
export const REMEMBERED_PLACES = 8;

/** Today's overlay: translations only, 3 s a line, three lines, white text. */
export function defaultReadingOptions(): ReadingOptions {
  return { bilingual: false, displaySeconds: 3, keepLatest: false, maxLines: 3, textColor: '#ffffff' };
}

export function defaultPreferences(): DesktopPreferences {
  return { globalShortcuts: true, overlayLocked: false, reading: defaultReadingOptions(), overlayPlaces: [] };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isIntegerIn = (value: unknown, range: { min: number; max: number }): value is number =>
  Number.isInteger(value) && (value as number) >= range.min && (value as number) <= range.max;
export const isColour = (value: unknown): value is string => typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value);

function readPoint(value: unknown): PhysicalPosition | null {
  return isRecord(value) && isNumber(value.x) && isNumber(value.y) ? { x: value.x, y: value.y } : null;
}

function readSize(value: unknown): PhysicalSize | null {
  return isRecord(value) && isNumber(value.width) && isNumber(value.height) && value.width > 0 && value.height > 0
    ? { width: value.width, height: value.height }
    : null;
}

function readPlace(value: unknown): OverlayPlace | null {
  if (!isRecord(value) || !isRecord(value.monitor) || !isRecord(value.rect)) return null;
  const monitor = value.monitor;
  const monitorPosition = readPoint(monitor.position);
  const monitorSize = readSize(monitor.size);
  const position = readPoint(value.rect.position);
  const size = readSize(value.rect.size);
  if (typeof monitor.name !== 'string' || !monitorPosition || !monitorSize || !position || !size) return null;
  return { monitor: { name: monitor.name, position: monitorPosition, size: monitorSize }, rect: { position, size } };
}

/** Each stored option that has the right type and range; the others keep their defaults. */
function readReading(value: unknown): ReadingOptions {
  const result = defaultReadingOptions();
  if (!isRecord(value)) return result;
  if (typeof value.bilingual === 'boolean') result.bilingual = value.bilingual;
  if (isIntegerIn(value.displaySeconds, DISPLAY_SECONDS)) result.displaySeconds = value.displaySeconds;
  if (typeof value.keepLatest === 'boolean') result.keepLatest = value.keepLatest;
  if (isIntegerIn(value.maxLines, MAX_LINES)) result.maxLines = value.maxLines;
  if (isColour(value.textColor)) result.textColor = value.textColor;
  return result;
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
  if (isRecord(stored)) {
    if (typeof stored.globalShortcuts === 'boolean') result.globalShortcuts = stored.globalShortcuts;
    if (typeof stored.overlayLocked === 'boolean') result.overlayLocked = stored.overlayLocked;
    result.reading = readReading(stored.reading);
    if (Array.isArray(stored.overlayPlaces)) {
      result.overlayPlaces = stored.overlayPlaces
        .map(readPlace)
        .filter((place): place is OverlayPlace => place !== null)
        .slice(0, REMEMBERED_PLACES);
    }
  }
  return result;
}

/** The stored text holds only what differs from the defaults, so a later default still reaches users who never chose. */
function storedText(preferences: DesktopPreferences): string {
  const defaults = defaultPreferences();
  const stored: Record<string, unknown> = {};
  for (const key of ['globalShortcuts', 'overlayLocked'] as const) {
    if (preferences[key] !== defaults[key]) stored[key] = preferences[key];
  }
  const reading: Record<string, unknown> = {};
  for (const key of Object.keys(defaults.reading) as (keyof ReadingOptions)[]) {
    if (preferences.reading[key] !== defaults.reading[key]) reading[key] = preferences.reading[key];
  }
  if (Object.keys(reading).length > 0) stored.reading = reading;
  if (preferences.overlayPlaces.length > 0) stored.overlayPlaces = preferences.overlayPlaces;
  return JSON.stringify(stored);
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
        store.setItem(PREFERENCES_KEY, storedText(preferences.value));
      } catch {
        // Storage full or unavailable: the switch holds for this run.
      }
    },
  };
}

/** Preferences that live only as long as the page: for a session made without stored ones. */
export function memoryPreferences(): PreferencesStore {
  const values = new Map<string, string>();
  return createPreferencesStore({
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
  });
}
