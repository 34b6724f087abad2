import { describe, expect, it } from 'vitest';
import {
  createSettingsStore,
  defaultSettings,
  DEFAULT_SERVER_URL,
  LEGACY_SETTINGS_KEY,
  loadSettings,
  SETTINGS_KEY,
  type SettingsStorage,
} from '../src/settings/settings';
import { MemoryStorage } from './helpers';

const DEFAULTS_TEXT = JSON.stringify({
  sourceLanguage: 'ja',
  targetLanguage: 'zh',
  serverUrl: DEFAULT_SERVER_URL,
  subtitleFontSize: 26,
  subtitleBackgroundColor: '#111722',
  subtitleBackgroundOpacity: 72,
});

const record = (fields: Record<string, unknown>) => JSON.stringify(fields);
const OLD_RECORD = record({
  sourceLanguage: 'auto',
  targetLanguage: 'en',
  serverUrl: 'https://old.example',
  subtitleFontSize: 30,
  extra: 'dropped',
});

describe('loadSettings', () => {
  const cases: { name: string; stored: Record<string, string>; expected: Record<string, unknown> }[] = [
    { name: 'empty storage gives the defaults', stored: {}, expected: {} },
    {
      name: '"auto" as source language becomes "ja"',
      stored: { [SETTINGS_KEY]: record({ sourceLanguage: 'auto', targetLanguage: 'ko' }) },
      expected: { targetLanguage: 'ko' },
    },
    {
      name: 'invalid JSON at the current key gives the defaults without reading the old key',
      stored: { [SETTINGS_KEY]: '{not json', [LEGACY_SETTINGS_KEY]: OLD_RECORD },
      expected: {},
    },
    {
      name: 'an empty current key falls back to the old key',
      stored: { [SETTINGS_KEY]: '', [LEGACY_SETTINGS_KEY]: OLD_RECORD },
      expected: { targetLanguage: 'en', serverUrl: 'https://old.example', subtitleFontSize: 30 },
    },
    {
      name: 'only the old key',
      stored: { [LEGACY_SETTINGS_KEY]: OLD_RECORD },
      expected: { targetLanguage: 'en', serverUrl: 'https://old.example', subtitleFontSize: 30 },
    },
    {
      name: 'zeros and other false-like values take the defaults',
      stored: {
        [SETTINGS_KEY]: record({
          sourceLanguage: '',
          targetLanguage: null,
          serverUrl: false,
          subtitleFontSize: 0,
          subtitleBackgroundOpacity: 0,
        }),
      },
      expected: {},
    },
    {
      name: 'values outside the offered ranges are kept',
      stored: {
        [SETTINGS_KEY]: record({
          subtitleFontSize: 60,
          subtitleBackgroundOpacity: 5,
          sourceLanguage: 'fr',
          subtitleBackgroundColor: '#ABCDEF',
        }),
      },
      expected: {
        subtitleFontSize: 60,
        subtitleBackgroundOpacity: 5,
        sourceLanguage: 'fr',
        subtitleBackgroundColor: '#ABCDEF',
      },
    },
    { name: 'JSON null gives the defaults', stored: { [SETTINGS_KEY]: 'null' }, expected: {} },
    { name: 'a JSON number gives the defaults', stored: { [SETTINGS_KEY]: '42' }, expected: {} },
    { name: 'a JSON string gives the defaults', stored: { [SETTINGS_KEY]: '"ko"' }, expected: {} },
    { name: 'a JSON array gives the defaults', stored: { [SETTINGS_KEY]: '[1,2]' }, expected: {} },
  ];

  it.each(cases)('$name', ({ stored, expected }) => {
    const settings = loadSettings(new MemoryStorage(stored));
    expect(settings).toEqual({ ...defaultSettings(), ...expected });
    expect(Object.keys(settings)).toEqual(Object.keys(defaultSettings()));
  });

  it('gives the defaults when storage cannot be read', () => {
    const broken: SettingsStorage = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => undefined,
    };
    expect(loadSettings(broken)).toEqual(defaultSettings());
  });
});

describe('settings store', () => {
  it('writes the defaults under the current key at creation', () => {
    const storage = new MemoryStorage();
    createSettingsStore(storage);
    expect(storage.writes).toEqual([{ key: SETTINGS_KEY, value: DEFAULTS_TEXT }]);
  });

  it('copies a record found only under the old key, normalised, and leaves the old key alone', () => {
    const storage = new MemoryStorage({ [LEGACY_SETTINGS_KEY]: OLD_RECORD });
    createSettingsStore(storage);
    expect(storage.writes).toHaveLength(1);
    expect(JSON.parse(storage.values.get(SETTINGS_KEY)!)).toEqual({
      sourceLanguage: 'ja',
      targetLanguage: 'en',
      serverUrl: 'https://old.example',
      subtitleFontSize: 30,
      subtitleBackgroundColor: '#111722',
      subtitleBackgroundOpacity: 72,
    });
    expect(storage.values.get(LEGACY_SETTINGS_KEY)).toBe(OLD_RECORD);
  });

  it('overwrites an unreadable current value with the defaults', () => {
    const storage = new MemoryStorage({ [SETTINGS_KEY]: '{not json' });
    createSettingsStore(storage);
    expect(storage.values.get(SETTINGS_KEY)).toBe(DEFAULTS_TEXT);
  });

  it('writes the whole record once per change, keeping the field order', () => {
    const storage = new MemoryStorage();
    const store = createSettingsStore(storage);
    for (const size of [27, 28, 29]) store.setSetting('subtitleFontSize', size);
    store.setSetting('targetLanguage', 'ko');
    expect(storage.writes).toHaveLength(5);
    const last = storage.writes.at(-1)!;
    expect(last.key).toBe(SETTINGS_KEY);
    expect(last.value).toBe(
      DEFAULTS_TEXT.replace('"subtitleFontSize":26', '"subtitleFontSize":29').replace(
        '"targetLanguage":"zh"',
        '"targetLanguage":"ko"',
      ),
    );
    expect(store.settings.value.subtitleFontSize).toBe(29);
  });

  it('keeps a change in memory when storage refuses the write, and saves it with the next one', () => {
    const storage = new MemoryStorage();
    const store = createSettingsStore(storage);
    storage.failWrites = true;
    store.setSetting('subtitleBackgroundColor', '#336699');
    expect(store.settings.value.subtitleBackgroundColor).toBe('#336699');
    storage.failWrites = false;
    store.setSetting('subtitleBackgroundOpacity', 40);
    const saved = JSON.parse(storage.values.get(SETTINGS_KEY)!);
    expect(saved).toMatchObject({ subtitleBackgroundColor: '#336699', subtitleBackgroundOpacity: 40 });
  });
});
