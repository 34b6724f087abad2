import { computed, type ReadonlySignal, type Signal } from '@preact/signals';
import type { Host, HistoryItem, RecognitionStatus, User } from '../bridge';
import { memoryPreferences, type PreferencesStore } from '../settings/preferences';
import type { SettingsStore } from '../settings/settings';
import type { TranscriptRecorder } from '../transcripts/transcripts';
import { startSubtitleBroadcast } from './broadcast';
import { createHistory } from './history';
import { Recognition } from './run';
import { createSoundWatch } from './sound-watch';
import type { SocketFactory } from './speech-protocol';
import { createRunStatus } from './status';
import { TEXTS } from './texts';
import { createWindowPlacement } from './windows';

/** What the main window shows of the live session and the operations it calls. */
export interface Session {
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  readonly partial: ReadonlySignal<string>;
  readonly items: ReadonlySignal<HistoryItem[]>;
  readonly sentFrames: ReadonlySignal<number>;
  /** The sound level of the run, 0 to 1, redrawn at most 10 times a second. */
  readonly level: ReadonlySignal<number>;
  /** A quiet line for both windows: the reconnect under way, or that no sound is heard; else empty. */
  readonly notice: ReadonlySignal<string>;
  /** Whole seconds since the run began listening; 0 outside a run. */
  readonly elapsedSeconds: ReadonlySignal<number>;
  /** The run failed because the balance is used up: the purchase panel is the way on. */
  readonly balanceExhausted: ReadonlySignal<boolean>;
  startRecognition(): Promise<void>;
  stopRecognition(withGrace?: boolean): Promise<void>;
  clearHistory(): void;
  /** Puts earlier sentences (newest first) under whatever the history already holds. */
  restoreHistory(earlier: HistoryItem[]): void;
  showOverlay(): Promise<void>;
  /** During a run: the overlay again, the main window hidden ("显示字幕"). */
  revealOverlay(): Promise<void>;
  restoreMainWindow(): Promise<void>;
  /** Tear-down of the main view: ends the broadcast and stops without grace. */
  dispose(): Promise<void>;
}

/** The parts of the main view the session reads and sets. */
export interface SessionView {
  /** A run needs a signed-in user. */
  readonly user: ReadonlySignal<User | null>;
  /** Closed whenever the main window comes back. */
  readonly settingsOpen: Signal<boolean>;
}

export interface SessionDeps {
  host: Host;
  settings: SettingsStore;
  view: SessionView;
  /** Opens the speech connection; the browser's WebSocket unless a test gives another. */
  openSocket?: SocketFactory | undefined;
  /** Called after a run that reached "listening" is released, so the balance can be read again. */
  onRunEnded?: (() => void) | undefined;
  /** The reading options and the overlay's remembered places; kept in memory when not given. */
  preferences?: PreferencesStore;
  /** Keeps every finished sentence of a run on disk. */
  transcripts?: TranscriptRecorder | undefined;
}

/** The session: the run, its history, status and sound, the windows and the overlay's broadcast. */
export function createSession({
  host,
  settings,
  view,
  openSocket,
  onRunEnded,
  preferences = memoryPreferences(),
  transcripts,
}: SessionDeps): Session {
  const status = createRunStatus();
  const history = createHistory(transcripts);
  const sound = createSoundWatch();
  const notice = computed(() => {
    if (status.status.value === 'reconnecting') return TEXTS.reconnecting;
    return sound.silent.value ? TEXTS.noSound : '';
  });
  const stopBroadcast = startSubtitleBroadcast(
    host,
    settings,
    { items: history.items, partial: history.partial, status: status.status, statusText: status.statusText, notice },
    preferences,
  );
  const windows = createWindowPlacement(host, preferences, () => {
    view.settingsOpen.value = false;
  });
  const recognition = new Recognition({
    host,
    settings,
    signedIn: () => Boolean(view.user.value),
    connect: openSocket ?? ((url) => new WebSocket(url)),
    status,
    history,
    sound,
    windows,
    transcripts,
    onRunEnded,
  });

  return {
    status: status.status,
    statusText: status.statusText,
    partial: history.partial,
    items: history.items,
    sentFrames: recognition.sentFrames,
    level: sound.level,
    notice,
    elapsedSeconds: recognition.elapsedSeconds,
    balanceExhausted: status.balanceExhausted,
    startRecognition: () => recognition.start(),
    stopRecognition: (withGrace) => recognition.stop(withGrace),
    clearHistory: history.clear,
    restoreHistory: history.restore,
    showOverlay: windows.showOverlay,
    revealOverlay: windows.revealOverlay,
    restoreMainWindow: windows.restoreMainWindow,
    async dispose() {
      stopBroadcast();
      await recognition.stop(false);
    },
  };
}
