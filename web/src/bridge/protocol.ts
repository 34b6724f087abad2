// Every command, event and window operation that passes between the page and the host, with
// the shapes of their arguments, results and payloads. A misspelt name is a compile error.

export type WindowLabel = 'main' | 'overlay';

// ---- Records the host's service commands take and give ----

export interface DesktopLoginRequest {
  serverUrl: string;
  email: string;
  password: string;
}

export interface DesktopBillingRequest {
  serverUrl: string;
  planId: string;
}

export interface DesktopOrderRequest {
  serverUrl: string;
  orderId: string;
}

export interface DesktopSpeechSessionRequest {
  serverUrl: string;
  sourceLanguage: string;
  targetLanguage: string;
}

/** The service's user record; the page reads only these two members. */
export interface User {
  email: string;
  speechMinutes?: number;
  [member: string]: unknown;
}

export interface SpeechPlan {
  id: string;
  name: string;
  minutes: number;
  priceYuan: number;
}

export interface PaymentOrder {
  orderId: string;
  planName: string;
  amountYuan: number;
  qrCodeDataUrl: string;
}

export interface OrderStatus {
  status: string;
  speechMinutes: number;
}

// ---- Records the pages send each other ----

export type RecognitionStatus = 'idle' | 'connecting' | 'listening' | 'reconnecting' | 'stopping' | 'error';

export interface HistoryItem {
  id: number;
  source: string;
  translation: string;
  displayedAt: number;
}

export interface SubtitleStyle {
  fontSize: number;
  backgroundColor: string;
  backgroundOpacity: number;
}

/** How the overlay shows the lines: the reading options of the settings panel. */
export interface ReadingOptions {
  /** The source text under each translation, smaller and dimmer. */
  bilingual: boolean;
  /** How long a finished line stays, in seconds (2 to 10). */
  displaySeconds: number;
  /** The newest line stays until the next one arrives, however long that takes. */
  keepLatest: boolean;
  /** At most this many finished lines at once (1 to 3). */
  maxLines: number;
  textColor: string;
}

export interface SubtitleUpdate {
  items: HistoryItem[];
  partial: string;
  status: RecognitionStatus;
  statusText: string;
  /** A quiet line under the subtitles (a reconnect under way, no sound heard); empty for none. */
  notice: string;
  style: SubtitleStyle;
  /** The defaults of the settings panel when absent. */
  reading?: ReadingOptions;
}

// ---- Global shortcuts ----

/** What a global shortcut does; Ctrl+Alt+S and Ctrl+Alt+H. */
export type ShortcutAction = 'toggle-recognition' | 'toggle-overlay';

/** The shortcuts another program holds, and those this system cannot offer (Wayland). */
export interface ShortcutRegistration {
  taken: ShortcutAction[];
  unsupported: ShortcutAction[];
}

// ---- Transcripts the host keeps on disk ----

/** One run as the transcripts list shows it. */
export interface TranscriptSummary {
  id: string;
  /** Unix time in milliseconds. */
  startedAt: number;
  sourceLanguage: string;
  targetLanguage: string;
  service: string;
  sentenceCount: number;
  durationMs: number;
}

/** One finished sentence; `at` and `end` in milliseconds from the run's start. */
export interface TranscriptSentence {
  at: number;
  end: number;
  source: string;
  translation: string;
}

export interface Transcript {
  id: string;
  startedAt: number;
  sourceLanguage: string;
  targetLanguage: string;
  service: string;
  sentences: TranscriptSentence[];
}

export type TranscriptExportFormat = 'srt' | 'srt-bilingual' | 'vtt' | 'vtt-bilingual' | 'txt';

/** How long transcripts are kept, in days, or for good. */
export type TranscriptRetention = '7' | '30' | '90' | 'forever';

// ---- Host commands ----

type NoArgs = Record<string, never>;

/** A switch of the settings panel, as the host's commands take it. */
export type Switch = 'on' | 'off';

export interface Commands {
  client_log: { args: { message: string }; result: null };
  capture_supported: { args: NoArgs; result: boolean };
  start_system_audio: { args: NoArgs; result: null };
  stop_system_audio: { args: NoArgs; result: null };
  desktop_register: { args: { request: DesktopLoginRequest }; result: { user: User } };
  desktop_login: { args: { request: DesktopLoginRequest }; result: { user: User } };
  desktop_session: { args: { serverUrl: string }; result: { user: User } };
  desktop_logout: { args: NoArgs; result: null };
  desktop_billing_plans: {
    args: { serverUrl: string };
    result: { plans: SpeechPlan[]; speechMinutes: number };
  };
  desktop_create_payment: { args: { request: DesktopBillingRequest }; result: PaymentOrder };
  desktop_payment_status: { args: { request: DesktopOrderRequest }; result: { order: OrderStatus } };
  desktop_speech_session: {
    args: { request: DesktopSpeechSessionRequest };
    result: { ticket: string };
  };
  set_global_shortcuts: { args: { state: Switch }; result: ShortcutRegistration };
  autostart_status: { args: NoArgs; result: { enabled: boolean } };
  set_autostart: { args: { state: Switch }; result: { enabled: boolean } };
  set_overlay_lock: { args: { state: Switch }; result: { locked: boolean } };
  start_transcript: {
    args: { sourceLanguage: string; targetLanguage: string; service: string };
    result: { id: string };
  };
  append_transcript: { args: { id: string; source: string; translation: string }; result: null };
  list_transcripts: { args: NoArgs; result: TranscriptSummary[] };
  read_transcript: { args: { id: string }; result: Transcript };
  delete_transcript: { args: { id: string }; result: null };
  delete_all_transcripts: { args: NoArgs; result: null };
  /** Opens the save dialog; null when the user cancelled it. */
  export_transcript: {
    args: { id: string; format: TranscriptExportFormat };
    result: { path: string } | null;
  };
  prune_transcripts: { args: { keep: TranscriptRetention }; result: { removed: number } };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
/** Commands without page arguments may be called without an argument object. */
export type InvokeArgs<K extends CommandName> =
  CommandArgs<K> extends NoArgs ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

// ---- Events ----

/** The capture's state and the display name of the output device it records. */
export interface AudioState {
  state: 'capturing' | 'stopped';
  device: string;
}

/** Events the host sends to every page. */
export interface HostEvents {
  'audio-frame': number[];
  'audio-state': AudioState;
  'audio-error': string;
  'tray:open-settings': null;
  'shortcut:pressed': { action: ShortcutAction };
  /** The tray's "解锁字幕": the host has already let the overlay take the mouse again. */
  'overlay:unlocked': null;
  /** The user closed the main window; the host has hidden it. */
  'main:closed': null;
}

/** Events the pages send each other through the host. */
export interface PageEvents {
  'subtitle:update': SubtitleUpdate;
  'overlay:stop': null;
  'overlay:return': null;
  /** The overlay's "锁定" button. */
  'overlay:lock': null;
  /** The overlay's page has started; the main page sends it the subtitle state again. */
  'overlay:ready': null;
}

export type Events = HostEvents & PageEvents;
export type EventName = keyof Events;
export type PageEventName = keyof PageEvents;

// ---- Window operations (physical pixels) ----

export interface WindowInfo {
  label: string;
  visible: boolean;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalRect {
  position: PhysicalPosition;
  size: PhysicalSize;
}

export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  /** Without the taskbar or panels; the whole monitor when absent. */
  workArea?: PhysicalRect;
}

export interface Operations {
  listWindows: { args: NoArgs; result: WindowInfo[] };
  availableMonitors: { args: NoArgs; result: Monitor[] };
  currentMonitor: { args: NoArgs; result: Monitor | null };
  outerPosition: { args: NoArgs; result: PhysicalPosition };
  outerSize: { args: NoArgs; result: PhysicalSize };
  setPosition: { args: PhysicalPosition; result: null };
  setSize: { args: PhysicalSize; result: null };
  show: { args: NoArgs; result: null };
  hide: { args: NoArgs; result: null };
  setFocus: { args: NoArgs; result: null };
  minimize: { args: NoArgs; result: null };
  toggleMaximize: { args: NoArgs; result: null };
  close: { args: NoArgs; result: null };
  startDragging: { args: NoArgs; result: null };
}

export type OperationName = keyof Operations;

// ---- Wire messages ----

export interface CommandMessage {
  id: number;
  cmd: string;
  args: unknown;
}

export interface OperationMessage {
  id: number;
  op: string;
  window: string;
  args: unknown;
}

export interface EventMessage {
  event: string;
  payload: unknown;
  target?: string;
}

/** Whether this page has listeners for a host event; frequent events go only to pages that do. */
export interface ListenMessage {
  listen: string;
  on: boolean;
}

export type PageMessage = CommandMessage | OperationMessage | EventMessage | ListenMessage;

export type HostMessage =
  | { id: number; ok: true; value: unknown }
  | { id: number; ok: false; error: string }
  | { event: string; payload: unknown };
