import type { Host } from '../bridge';
import { createAccount, type Account } from '../account/account';
import { createPurchase, type Purchase } from '../purchase/purchase';
import { createCaptureDevice, type CaptureDevice } from '../session/capture-device';
import { createSession, type Session } from '../session/session';
import type { SocketFactory } from '../session/speech-protocol';
import { createSettingsStore, type SettingsStorage, type SettingsStore } from '../settings/settings';
import { createPreferencesStore, type PreferencesStore } from '../settings/preferences';
import { createOverlayLock, type OverlayLock } from './overlay-lock';
import { createRetentionStore, type RetentionStore } from '../transcripts/retention';
import { createTranscripts, type Transcripts } from '../transcripts/transcripts';
import { createAutostart, type Autostart } from './autostart';
import { listenForSessionRequests } from './session-requests';
import { createShortcuts, type Shortcuts } from './shortcuts';
import { createViewState, type ViewState } from './view-state';

/** Everything the main window's view reads and calls. */
export interface MainApp {
  host: Host;
  settings: SettingsStore;
  view: ViewState;
  session: Session;
  captureDevice: CaptureDevice;
  account: Account;
  purchase: Purchase;
  shortcuts: Shortcuts;
  autostart: Autostart;
  /** The desktop's own switches and the reading options. */
  preferences: PreferencesStore;
  overlayLock: OverlayLock;
  retention: RetentionStore;
  transcripts: Transcripts;
  /** Tear-down of the main view. */
  dispose(): Promise<void>;
}

/**
 * Creates the main view's stores, connects the tray's settings request and the global shortcuts,
 * and starts the silent sign-in restore.
 */
export function createMainApp(host: Host, storage?: SettingsStorage, openSocket?: SocketFactory): MainApp {
  const settings = createSettingsStore(storage);
  const view = createViewState();
  // The account is made after the session, which it stops on sign-out.
  let account: Account | null = null;
  const preferences = createPreferencesStore(storage);
  const transcripts = createTranscripts(host);
  const session = createSession({
    host,
    settings,
    view,
    openSocket,
    preferences,
    onRunEnded: () => void account?.refresh(),
    transcripts: transcripts.recorder,
  });
  const stopSessionRequests = listenForSessionRequests(host, session);
  account = createAccount({ host, settings, view, session });
  const captureDevice = createCaptureDevice(host);
  const purchase = createPurchase({ host, settings, view });
  const retention = createRetentionStore(storage);
  void transcripts
    .startUp(retention.retention.value)
    .then((earlier) => session.restoreHistory(earlier));
  const shortcuts = createShortcuts({ host, preferences, session, view });
  const autostart = createAutostart(host);
  void autostart.refresh();
  const overlayLock = createOverlayLock({ host, preferences });

  const unlistenTray = host.listen('tray:open-settings', () => {
    view.settingsOpen.value = true;
  });
  void account.restore();

  return {
    host,
    settings,
    view,
    session,
    captureDevice,
    account,
    purchase,
    shortcuts,
    autostart,
    preferences,
    overlayLock,
    retention,
    transcripts,
    async dispose() {
      unlistenTray();
      overlayLock.dispose();
      shortcuts.dispose();
      captureDevice.dispose();
      purchase.dispose();
      stopSessionRequests();
      await session.dispose();
    },
  };
}
