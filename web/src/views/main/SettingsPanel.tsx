import type { Autostart } from '../../app/autostart';
import type { OverlayLock } from '../../app/overlay-lock';
import type { ReadingOptions } from '../../bridge';
import { DISPLAY_SECONDS, MAX_LINES, type PreferencesStore } from '../../settings/preferences';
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

function RangeSetting(props: {
  label: string;
  unit: string;
  range: { min: number; max: number };
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <label class="setting-field">
      <span class="setting-label">
        {props.label} <span class="setting-value">{props.value} {props.unit}</span>
      </span>
      <input
        type="range"
        min={props.range.min}
        max={props.range.max}
        step={1}
        value={props.value}
        onInput={(event) => props.onChange(Number(event.currentTarget.value))}
      />
    </label>
  );
}

function ReadingSettings({ preferences, overlayLock }: { preferences: PreferencesStore; overlayLock: OverlayLock }) {
  const reading = preferences.preferences.value.reading;
  const set = <K extends keyof ReadingOptions>(key: K, value: ReadingOptions[K]) =>
    preferences.setPreference('reading', { ...preferences.preferences.value.reading, [key]: value });
  return (
    <div class="settings-grid reading-settings">
      <RangeSetting
        label="每行显示时间"
        unit="秒"
        range={DISPLAY_SECONDS}
        value={reading.displaySeconds}
        onChange={(value) => set('displaySeconds', value)}
      />
      <RangeSetting
        label="最多显示行数"
        unit="行"
        range={MAX_LINES}
        value={reading.maxLines}
        onChange={(value) => set('maxLines', value)}
      />
      <label class="setting-field">
        <span class="setting-label">字幕文字颜色</span>
        <input type="color" value={reading.textColor} onInput={(event) => set('textColor', event.currentTarget.value)} />
      </label>
      <div class="setting-field reading-switches">
        <Switch label="在译文下显示原文" checked={reading.bilingual} onChange={(on) => set('bilingual', on)} />
        <Switch label="最新一行保留到下一行出现" checked={reading.keepLatest} onChange={(on) => set('keepLatest', on)} />
        <Switch
          label="锁定字幕窗口（鼠标点击穿透）"
          checked={overlayLock.locked.value}
          onChange={(on) => void overlayLock.setLocked(on)}
        />
        {overlayLock.error.value && <p class="setting-notice">{overlayLock.error.value}</p>}
      </div>
    </div>
  );
}

/** The subtitle's look: its size, its background's opacity and colour. */
function SubtitleStyleSettings({ store }: { store: SettingsStore }) {
  const settings = store.settings.value;
  const { setSetting } = store;
  return (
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
  );
}

export function SettingsPanel({
  store,
  shortcuts,
  autostart,
  preferences,
  overlayLock,
  retention,
}: {
  store: SettingsStore;
  shortcuts: Shortcuts;
  autostart: Autostart;
  preferences: PreferencesStore;
  overlayLock: OverlayLock;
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
      <SubtitleStyleSettings store={store} />
      <hr class="settings-divider" />
      <h2>字幕阅读</h2>
      <ReadingSettings preferences={preferences} overlayLock={overlayLock} />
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
