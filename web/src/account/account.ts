import { signal, type ReadonlySignal } from '@preact/signals';
import { errorText, type Host } from '../bridge';
import type { SettingsStore } from '../settings/settings';
import type { ViewState } from '../app/view-state';
import type { Session } from '../session/session';

export type FormMode = 'login' | 'register';

export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_TOO_SHORT = '密码至少需要 8 位';
export const PASSWORDS_DIFFER = '两次输入的密码不一致';

/** The sign-in restore, the sign-in and registration form, and sign-out. */
export interface Account {
  readonly mode: ReadonlySignal<FormMode>;
  readonly email: ReadonlySignal<string>;
  readonly password: ReadonlySignal<string>;
  readonly confirmation: ReadonlySignal<string>;
  readonly busy: ReadonlySignal<boolean>;
  readonly formError: ReadonlySignal<string>;
  setEmail(value: string): void;
  setPassword(value: string): void;
  setConfirmation(value: string): void;
  switchMode(mode: FormMode): void;
  /** Runs once at start: silently restores an earlier sign-in. */
  restore(): Promise<void>;
  /** Submits the form in its current mode (after the web view's own field checks passed). */
  submit(): Promise<void>;
  signOut(): Promise<void>;
}

export interface AccountDeps {
  host: Host;
  settings: SettingsStore;
  view: ViewState;
  session: Pick<Session, 'stopRecognition'>;
}

export function createAccount({ host, settings, view, session }: AccountDeps): Account {
  const mode = signal<FormMode>('login');
  const email = signal('');
  const password = signal('');
  const confirmation = signal('');
  const busy = signal(false);
  const formError = signal('');

  const serverUrl = () => settings.settings.value.serverUrl;

  const login = async () => {
    busy.value = true;
    try {
      const answer = await host.invoke('desktop_login', {
        request: { serverUrl: serverUrl(), email: email.value, password: password.value },
      });
      view.user.value = answer.user;
      password.value = '';
    } catch (error) {
      formError.value = errorText(error);
    } finally {
      busy.value = false;
    }
  };

  const register = async () => {
    // Length in UTF-16 code units, like the web view's own minimum-length check.
    if (password.value.length < MIN_PASSWORD_LENGTH) {
      formError.value = PASSWORD_TOO_SHORT;
      return;
    }
    if (password.value !== confirmation.value) {
      formError.value = PASSWORDS_DIFFER;
      return;
    }
    busy.value = true;
    try {
      const answer = await host.invoke('desktop_register', {
        request: { serverUrl: serverUrl(), email: email.value, password: password.value },
      });
      view.user.value = answer.user;
      password.value = '';
      confirmation.value = '';
    } catch (error) {
      formError.value = errorText(error);
    } finally {
      busy.value = false;
    }
  };

  return {
    mode,
    email,
    password,
    confirmation,
    busy,
    formError,
    setEmail: (value) => {
      email.value = value;
    },
    setPassword: (value) => {
      password.value = value;
    },
    setConfirmation: (value) => {
      confirmation.value = value;
    },
    switchMode(next) {
      mode.value = next;
      formError.value = '';
      password.value = '';
      confirmation.value = '';
    },
    async restore() {
      try {
        const answer = await host.invoke('desktop_session', { serverUrl: serverUrl() });
        view.user.value = answer.user;
      } catch {
        // No stored sign-in or the service is unreachable: the form is shown without a message.
        view.user.value = null;
      } finally {
        view.checkingSession.value = false;
      }
    },
    async submit() {
      if (busy.value) return;
      formError.value = '';
      if (mode.value === 'login') await login();
      else await register();
    },
    async signOut() {
      try {
        await session.stopRecognition(false);
      } catch (error) {
        // Signing out must not depend on the windows coming back.
        console.error('stop before sign-out failed:', error);
      }
      try {
        await host.invoke('desktop_logout');
      } catch {
        // The page signs out whatever the host answers.
      }
      view.user.value = null;
    },
  };
}
