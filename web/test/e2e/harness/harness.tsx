// Renders the real main view with a session whose state the browser test sets directly, for
// states the idle session cannot reach yet (history, listening, errors).
import { render } from 'preact';
import { signal } from '@preact/signals';
import { createAccount } from '../../../src/account/account';
import { createAutostart } from '../../../src/app/autostart';
import { createOverlayLock } from '../../../src/app/overlay-lock';
import type { MainApp } from '../../../src/app/main-app';
import { createShortcuts } from '../../../src/app/shortcuts';
import { createViewState } from '../../../src/app/view-state';
import type { HistoryItem, RecognitionStatus } from '../../../src/bridge';
import { FakeShell } from '../../../src/bridge/fake';
import { createPurchase } from '../../../src/purchase/purchase';
import { createCaptureDevice } from '../../../src/session/capture-device';
import type { Session } from '../../../src/session/session';
import { createPreferencesStore } from '../../../src/settings/preferences';
import { createSettingsStore } from '../../../src/settings/settings';
import { createRetentionStore } from '../../../src/transcripts/retention';
import { createTranscripts } from '../../../src/transcripts/transcripts';
import { MainView } from '../../../src/views/main/MainView';

const memory = new Map<string, string>();
const storage = { getItem: (k: string) => memory.get(k) ?? null, setItem: (k: string, v: string) => void memory.set(k, v) };

const shell = new FakeShell();
const host = shell.host('main');
const settings = createSettingsStore(storage);
const view = createViewState();
view.checkingSession.value = false;
view.user.value = { email: 'li.wei@example.com', speechMinutes: 12345 };

const state = {
  status: signal<RecognitionStatus>('idle'),
  statusText: signal('准备就绪'),
  partial: signal(''),
  items: signal<HistoryItem[]>([]),
  sentFrames: signal(0),
  level: signal(0),
  notice: signal(''),
  elapsedSeconds: signal(0),
  balanceExhausted: signal(false),
};

const session: Session = {
  ...state,
  startRecognition: async () => undefined,
  stopRecognition: async () => undefined,
  clearHistory: () => {
    state.items.value = [];
  },
  showOverlay: async () => undefined,
  revealOverlay: async () => undefined,
  restoreMainWindow: async () => undefined,
  restoreHistory: () => undefined,
  dispose: async () => undefined,
};

const preferences = createPreferencesStore(storage);

const app: MainApp = {
  host,
  settings,
  view,
  session,
  captureDevice: createCaptureDevice(host),
  account: createAccount({ host, settings, view, session }),
  purchase: createPurchase({ host, settings, view }),
  shortcuts: createShortcuts({ host, preferences, session, view }),
  autostart: createAutostart(host),
  preferences,
  overlayLock: createOverlayLock({ host, preferences }),
  retention: createRetentionStore(storage),
  transcripts: createTranscripts(host),
  dispose: async () => undefined,
};

export interface HarnessState {
  status: RecognitionStatus;
  statusText: string;
  partial: string;
  items: HistoryItem[];
  sentFrames: number;
  level: number;
  notice: string;
  elapsedSeconds: number;
  balanceExhausted: boolean;
}

(window as unknown as { harness: { set(next: Partial<HarnessState>): void } }).harness = {
  set(next) {
    for (const [key, value] of Object.entries(next)) {
      (state as unknown as Record<string, { value: unknown }>)[key]!.value = value;
    }
  },
};

render(<MainView app={app} />, document.getElementById('root')!);
