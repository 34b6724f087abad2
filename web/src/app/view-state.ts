import { signal, type Signal } from '@preact/signals';
import type { User } from '../bridge';

/** What the main window shows besides the session and the settings. */
export interface ViewState {
  /** The sign-in restore at start has not answered yet. */
  readonly checkingSession: Signal<boolean>;
  readonly user: Signal<User | null>;
  readonly settingsOpen: Signal<boolean>;
  readonly paymentOpen: Signal<boolean>;
  /** The transcripts view ("记录") is requested. */
  readonly transcriptsOpen: Signal<boolean>;
}

export function createViewState(): ViewState {
  return {
    checkingSession: signal(true),
    user: signal<User | null>(null),
    settingsOpen: signal(false),
    paymentOpen: signal(false),
    transcriptsOpen: signal(false),
  };
}

export type Panel = 'checking' | 'signin' | 'purchase' | 'settings' | 'transcripts' | 'recognition';

/** The content area's panel; the first condition that holds wins. */
export function selectPanel(view: {
  checkingSession: boolean;
  user: User | null;
  paymentOpen: boolean;
  settingsOpen: boolean;
  transcriptsOpen?: boolean;
}): Panel {
  if (view.checkingSession) return 'checking';
  if (!view.user) return 'signin';
  if (view.paymentOpen) return 'purchase';
  if (view.settingsOpen) return 'settings';
  if (view.transcriptsOpen) return 'transcripts';
  return 'recognition';
}

/** The top bar's "设置" button: leaves the purchase panel and toggles the settings panel. */
export function toggleSettings(view: ViewState): void {
  view.paymentOpen.value = false;
  view.settingsOpen.value = !view.settingsOpen.value;
}

/** The top bar's "记录" button: leaves the other panels and toggles the transcripts view. */
export function toggleTranscripts(view: ViewState): void {
  const open = !view.transcriptsOpen.value;
  view.paymentOpen.value = false;
  view.settingsOpen.value = false;
  view.transcriptsOpen.value = open;
}

/** The top bar's "充值" button. */
export function openPayment(view: ViewState): void {
  view.settingsOpen.value = false;
  view.paymentOpen.value = true;
}

/** The number of minutes left, with the digit grouping of the web view's own locale. */
export function formatMinutes(user: User): string {
  const minutes = typeof user.speechMinutes === 'number' ? user.speechMinutes : 0;
  return new Intl.NumberFormat().format(minutes);
}

/** Below this many minutes the account chip warns and offers the purchase panel. */
export const LOW_BALANCE_MINUTES = 10;

export function lowBalance(user: User): boolean {
  return typeof user.speechMinutes === 'number' && user.speechMinutes < LOW_BALANCE_MINUTES;
}

/** A run's elapsed time: "m:ss" under an hour, "h:mm:ss" from then on. */
export function formatElapsed(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
