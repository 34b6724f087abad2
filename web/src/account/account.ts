import { signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { errorText, type Host, type User } from '../bridge';
import { withDeadline } from '../bridge/deadline';
import type { SettingsStore } from '../settings/settings';
import type { Session } from '../session/session';

export type FormMode = 'login' | 'register';

export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_TOO_SHORT = '密码至少需要 8 位';
export const PASSWORDS_DIFFER = '两次输入的密码不一致';

export const SESSION_CHECK_TIMEOUT_MS = 20000;
export const SIGN_IN_TIMEOUT_MS = 30000;
export const SESSION_CHECK_TIMEOUT = '检查登录状态超时，请重新登录';
export const LOGIN_TIMEOUT = '登录超时，请检查网络后重试';
export const REGISTER_TIMEOUT = '注册超时，请检查网络后重试';

/** Marks a deadline that passed, told apart from the host's own failure strings. */
class Timeout {
  constructor(readonly text: string) {}
}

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
  /** Reads the signed-in user again (after a run, for the minutes charged); failures change nothing. */
  refresh(): Promise<void>;
}

/** The parts of the main view the account sets: the signed-in user, and the end of the restore. */
export interface AccountView {
  readonly user: Signal<User | null>;
  readonly checkingSession: Signal<boolean>;
}

export interface AccountDeps {
  host: Host;
  settings: SettingsStore;
  view: AccountView;
  session: Pick<Session, 'stopRecognition'>;
}

type FormFields = Pick<
  Account,
  'mode' | 'email' | 'password' | 'confirmation' | 'busy' | 'setEmail' | 'setPassword' | 'setConfirmation' | 'switchMode' | 'submit'
>;

/** The sign-in and registration form; `formError` is shared with the restore, which may fill it. */
function createForm(host: Host, serverUrl: () => string, view: AccountView, formError: Signal<string>): FormFields {
  const mode = signal<FormMode>('login');
  const email = signal('');
  const password = signal('');
  const confirmation = signal('');
  const busy = signal(false);

  /**
   * Runs one sign-in or registration call under its deadline. Resolves with the user, or with
   * null after showing the failure; a late answer of a call whose deadline passed is dropped.
   */
  const signInCall = async (call: Promise<{ user: User }>, timeoutText: string): Promise<User | null> => {
    busy.value = true;
    try {
      const answer = await withDeadline(call, SIGN_IN_TIMEOUT_MS, new Timeout(timeoutText));
      view.user.value = answer.user;
      return answer.user;
    } catch (error) {
      formError.value = error instanceof Timeout ? error.text : errorText(error);
      return null;
    } finally {
      busy.value = false;
    }
  };

  const login = async () => {
    const call = host.invoke('desktop_login', {
      request: { serverUrl: serverUrl(), email: email.value, password: password.value },
    });
    if (await signInCall(call, LOGIN_TIMEOUT)) password.value = '';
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
    const call = host.invoke('desktop_register', {
      request: { serverUrl: serverUrl(), email: email.value, password: password.value },
    });
    if (await signInCall(call, REGISTER_TIMEOUT)) {
      password.value = '';
      confirmation.value = '';
    }
  };

  return {
    mode,
    email,
    password,
    confirmation,
    busy,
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
    async submit() {
      if (busy.value) return;
      formError.value = '';
      if (mode.value === 'login') await login();
      else await register();
    },
  };
}

export function createAccount({ host, settings, view, session }: AccountDeps): Account {
  const formError = signal('');
  const serverUrl = () => settings.settings.value.serverUrl;
  const form = createForm(host, serverUrl, view, formError);

  return {
    ...form,
    formError,
    async restore() {
      try {
        const call = host.invoke('desktop_session', { serverUrl: serverUrl() });
        const answer = await withDeadline(call, SESSION_CHECK_TIMEOUT_MS, new Timeout(SESSION_CHECK_TIMEOUT));
        view.user.value = answer.user;
      } catch (error) {
        // No stored sign-in or the service is unreachable: the form is shown without a message.
        // Only a check that never answered says so, since the user is left to sign in again.
        view.user.value = null;
        if (error instanceof Timeout) formError.value = error.text;
      } finally {
        view.checkingSession.value = false;
      }
    },
    async refresh() {
      const before = view.user.value;
      if (!before) return;
      try {
        const call = host.invoke('desktop_session', { serverUrl: serverUrl() });
        const answer = await withDeadline(call, SESSION_CHECK_TIMEOUT_MS, new Timeout(SESSION_CHECK_TIMEOUT));
        // A sign-out or another sign-in meanwhile wins over this late answer.
        if (view.user.value === before) view.user.value = answer.user;
      } catch {
        // The chip keeps the minutes it showed; the next run's end tries again.
      }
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
