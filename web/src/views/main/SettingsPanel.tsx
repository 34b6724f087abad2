import { LANGUAGES, type LanguageCode, type SettingsStore } from '../../settings/settings';

function LanguageChoice(props: {
  label: string;
  value: string;
  onChange: (code: LanguageCode) => void;
}) {
  return (
    <label class="setting-field">
      <span class="setting-label">{props.label}</span>
      <select
        value={props.value}
        onChange={(event) => props.onChange(event.currentTarget.value as LanguageCode)}
      >
        {LANGUAGES.map((language) => (
          <option key={language.code} value={language.code}>
            {language.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function SettingsPanel({ store }: { store: SettingsStore }) {
  const settings = store.settings.value;
  const { setSetting } = store;
  return (
    <section class="settings-panel">
      <h1>使用设置</h1>
      <div class="settings-grid">
        <LanguageChoice
          label="源语言（音频语言）"
          value={settings.sourceLanguage}
          onChange={(code) => setSetting('sourceLanguage', code)}
        />
        <LanguageChoice
          label="翻译为"
          value={settings.targetLanguage}
          onChange={(code) => setSetting('targetLanguage', code)}
        />
      </div>
      <hr class="settings-divider" />
      <h2>字幕样式</h2>
      <div class="settings-grid subtitle-settings">
        <label class="setting-field">
          <span class="setting-label">
            字幕大小 <span class="setting-value">{settings.subtitleFontSize}px</span>
          </span>
          <input
            type="range"
            min={16}
            max={42}
            step={1}
            value={settings.subtitleFontSize}
            onInput={(event) => setSetting('subtitleFontSize', Number(event.currentTarget.value))}
          />
        </label>
        <label class="setting-field">
          <span class="setting-label">
            背景透明度 <span class="setting-value">{settings.subtitleBackgroundOpacity}%</span>
          </span>
          <input
            type="range"
            min={20}
            max={100}
            step={5}
            value={settings.subtitleBackgroundOpacity}
            onInput={(event) =>
              setSetting('subtitleBackgroundOpacity', Number(event.currentTarget.value))
            }
          />
        </label>
        <label class="setting-field">
          <span class="setting-label">字幕背景色</span>
          <input
            type="color"
            value={settings.subtitleBackgroundColor}
            onInput={(event) => setSetting('subtitleBackgroundColor', event.currentTarget.value)}
          />
        </label>
      </div>
    </section>
  );
}
