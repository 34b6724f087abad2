import { computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, RecognitionStatus, SubtitleUpdate } from '../bridge';
import type { SettingsStore } from '../settings/settings';
import type { ViewState } from '../app/view-state';

export const OVERLAY_BOTTOM_MARGIN = 36;

/** What the main window shows of the live session and the operations it calls. */
export interface Session {
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  readonly partial: ReadonlySignal<string>;
  readonly items: ReadonlySignal<HistoryItem[]>;
  readonly sentFrames: ReadonlySignal<number>;
  startRecognition(): Promise<void>;
  stopRecognition(withGrace?: boolean): Promise<void>;
  clearHistory(): void;
  showOverlay(): Promise<void>;
  restoreMainWindow(): Promise<void>;
  /** Tear-down of the main view. */
  dispose(): Promise<void>;
}

export interface SessionDeps {
  host: Host;
  settings: SettingsStore;
  view: ViewState;
}

/**
 * The session controller. This build has no speech connection yet: a start never leaves the
 * idle state, so a stop always finds no connection and only brings the main window back. The
 * state, the broadcast to the overlay and the window switching are the real ones.
 */
export function createSession({ host, settings, view }: SessionDeps): Session {
  const status = signal<RecognitionStatus>('idle');
  const statusText = signal('准备就绪');
  const partial = signal('');
  const items = signal<HistoryItem[]>([]);
  const sentFrames = signal(0);

  // Separate computeds so that only a change of the subtitle look re-broadcasts, not a change
  // of the languages or the service address.
  const fontSize = computed(() => settings.settings.value.subtitleFontSize);
  const backgroundColor = computed(() => settings.settings.value.subtitleBackgroundColor);
  const backgroundOpacity = computed(() => settings.settings.value.subtitleBackgroundOpacity);

  const stopBroadcast = effect(() => {
    const update: SubtitleUpdate = {
      items: items.value,
      partial: partial.value,
      status: status.value,
      statusText: statusText.value,
      style: {
        fontSize: fontSize.value,
        backgroundColor: backgroundColor.value,
        backgroundOpacity: backgroundOpacity.value,
      },
    };
    host.emit('subtitle:update', update);
  });

  const setStatus = (next: RecognitionStatus, text: string) => {
    status.value = next;
    statusText.value = text;
  };

  const restoreMainWindow = async (): Promise<void> => {
    try {
      const windows = await host.listWindows();
      if (windows.some((w) => w.label === 'overlay')) await host.window('overlay').hide();
      const main = windows.some((w) => w.label === 'main') ? host.window('main') : host.currentWindow();
      await main.show();
      await main.setFocus();
    } finally {
      view.settingsOpen.value = false;
    }
  };

  const showOverlay = async (): Promise<void> => {
    const windows = await host.listWindows();
    if (!windows.some((w) => w.label === 'overlay')) throw new Error('字幕窗口未创建');
    const overlay = host.window('overlay');
    const monitor = await host.window('main').currentMonitor();
    const size = await overlay.outerSize();
    if (monitor) {
      // Math.round rounds halves upwards, as the placement wants.
      await overlay.setPosition({
        x: monitor.position.x + Math.round((monitor.size.width - size.width) / 2),
        y: monitor.position.y + monitor.size.height - size.height - OVERLAY_BOTTOM_MARGIN,
      });
    }
    await overlay.show();
    await host.window('main').hide();
  };

  const stopRecognition = async (_withGrace = true): Promise<void> => {
    // No connection exists in this build, so there is no run to end.
    await restoreMainWindow();
  };

  // The overlay's buttons both ask for a stop with the grace period.
  const onOverlayRequest = () => {
    stopRecognition(true).catch((error: unknown) => console.error('stop failed:', error));
  };
  const unlistenStop = host.listen('overlay:stop', onOverlayRequest);
  const unlistenReturn = host.listen('overlay:return', onOverlayRequest);

  return {
    status,
    statusText,
    partial,
    items,
    sentFrames,
    async startRecognition() {
      if (status.value !== 'idle' && status.value !== 'error') return;
      if (!view.user.value) {
        setStatus('error', '请先登录后使用');
      }
    },
    stopRecognition,
    clearHistory() {
      items.value = [];
    },
    showOverlay,
    restoreMainWindow,
    async dispose() {
      unlistenStop();
      unlistenReturn();
      stopBroadcast();
      await stopRecognition(false);
    },
  };
}
