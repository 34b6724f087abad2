import { signal, type ReadonlySignal } from '@preact/signals';
import type { Host, ShortcutAction } from '../bridge';
import type { Session } from '../session/session';
import type { PreferencesStore } from '../settings/preferences';
import type { ViewState } from './view-state';

export const SHORTCUT_KEYS: Record<ShortcutAction, string> = {
  'toggle-recognition': 'Ctrl+Alt+S',
  'toggle-overlay': 'Ctrl+Alt+H',
};

/** What the settings panel shows of the global shortcuts and the switch it calls. */
export interface Shortcuts {
  readonly enabled: ReadonlySignal<boolean>;
  /** Shortcuts another program holds; they do nothing for us. */
  readonly taken: ReadonlySignal<ShortcutAction[]>;
  /** The system offers no global shortcuts (Wayland without X11). */
  readonly unsupported: ReadonlySignal<boolean>;
  /** The host's refusal, if the last change failed; else empty. */
  readonly error: ReadonlySignal<string>;
  setEnabled(enabled: boolean): Promise<void>;
  dispose(): void;
}

export interface ShortcutDeps {
  host: Host;
  preferences: PreferencesStore;
  session: Session;
  view: ViewState;
}

/**
 * Registers the shortcuts the stored switch asks for and acts on the ones pressed: the page owns
 * the run, so the host only announces the key.
 */
export function createShortcuts({ host, preferences, session, view }: ShortcutDeps): Shortcuts {
  const taken = signal<ShortcutAction[]>([]);
  const unsupported = signal(false);
  const error = signal('');
  const enabled = signal(preferences.preferences.value.globalShortcuts);

  // Changes run one after the other, so the host ends in the state the switch shows.
  let queue: Promise<void> = Promise.resolve();
  const apply = (on: boolean): Promise<void> => {
    queue = queue.then(async () => {
      try {
        const answer = await host.invoke('set_global_shortcuts', { state: on ? 'on' : 'off' });
        taken.value = answer.taken;
        unsupported.value = on && answer.unsupported.length > 0;
        error.value = '';
      } catch (failure) {
        taken.value = [];
        unsupported.value = false;
        error.value = String(failure);
      }
    });
    return queue;
  };

  const toggleRecognition = async () => {
    const status = session.status.value;
    if (status === 'idle' || status === 'error') {
      // Without an account there is no run to start; the main window asks to sign in.
      if (view.user.value) await session.startRecognition();
    } else if (status !== 'stopping') {
      await session.stopRecognition(true);
    }
  };

  const toggleOverlay = async () => {
    const status = session.status.value;
    if (status !== 'listening' && status !== 'reconnecting') return;
    const overlay = (await host.listWindows()).find((w) => w.label === 'overlay');
    if (!overlay) return;
    if (overlay.visible) await host.window('overlay').hide();
    else await host.window('overlay').show();
  };

  const unlisten = host.listen('shortcut:pressed', ({ action }) => {
    const act = action === 'toggle-recognition' ? toggleRecognition : action === 'toggle-overlay' ? toggleOverlay : null;
    act?.().catch((failure: unknown) => console.error(`shortcut ${action} failed:`, failure));
  });

  if (enabled.value) void apply(true);

  return {
    enabled,
    taken,
    unsupported,
    error,
    setEnabled(on) {
      enabled.value = on;
      preferences.setPreference('globalShortcuts', on);
      return apply(on);
    },
    dispose() {
      unlisten();
    },
  };
}
