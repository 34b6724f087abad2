import type { Autostart } from '../../app/autostart';
import { SHORTCUT_KEYS, type Shortcuts } from '../../app/shortcuts';
import { LANGUAGES, type LanguageCode, type SettingsStore } from '../../settings/settings';
import type { RetentionStore } from '../../transcripts/retention';
import { RetentionSetting } from './RetentionSetting';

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

function Switch(props: { label: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="setting-switch">
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.currentTarget.checked)}
      />
      <span class="setting-label">{props.label}</span>
    </label>
  );
}

function ShortcutSettings({ shortcuts }: { shortcuts: Shortcuts }) {
  const taken = shortcuts.taken.value;
  return (
    <div class="setting-field shortcut-settings">
      <Switch
        label="全局快捷键"
        checked={shortcuts.enabled.value}
        onChange={(on) => void shortcuts.setEnabled(on)}
      />
      <p class="setting-hint">
        {SHORTCUT_KEYS['toggle-recognition']} 开始或停止识别，{SHORTCUT_KEYS['toggle-overlay']} 识别时显示或隐藏字幕窗口
      </p>
      {shortcuts.enabled.value && shortcuts.unsupported.value && (
        <p class="setting-notice">当前桌面环境不支持全局快捷键</p>
      )}
      {taken.length > 0 && (
        <p class="setting-notice">
          {taken.map((action) => SHORTCUT_KEYS[action]).join('、')} 已被其他程序占用，请先在该程序中释放
        </p>
      )}
      {shortcuts.error.value && <p class="setting-notice">{shortcuts.error.value}</p>}
    </div>
  );
}

function AutostartSetting({ autostart }: { autostart: Autostart }) {
  const enabled = autostart.enabled.value;
  return (
    <div class="setting-field autostart-setting">
      <Switch
        label="开机时自动启动"
        checked={enabled === true}
        disabled={enabled === null}
        onChange={(on) => void autostart.setEnabled(on)}
      />
      {autostart.error.value && <p class="setting-notice">{autostart.error.value}</p>}
    </div>
  );
}

export function SettingsPanel({
  store,
  shortcuts,
  autostart,
  retention,
}: {
  store: SettingsStore;
  shortcuts: Shortcuts;
  autostart: Autostart;
  retention?: RetentionStore;
}) {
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
      <hr class="settings-divider" />
      <h2>桌面</h2>
      <div class="settings-grid desktop-settings">
        <ShortcutSettings shortcuts={shortcuts} />
        <AutostartSetting autostart={autostart} />
        {retention && <RetentionSetting retention={retention} />}
      </div>
    </section>
  );
}
