import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import { deferred, FakeShell } from '../src/bridge/fake';
import type { User } from '../src/bridge';
import { SETTINGS_KEY } from '../src/settings/settings';
import { flush, MemoryStorage } from './helpers';

const SERVER = 'https://speech.example';
const USER: User = { email: 'li@example.com', speechMinutes: 12345 };

/** A main view on a fake host whose sign-in restore fails, as without a stored sign-in. */
async function signedOutApp(shell = new FakeShell()) {
  shell.handle('desktop_session', () => {
    throw '未登录';
  });
  const app = createMainApp(shell.host('main'), new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl: SERVER }) }));
  await flush();
  return { shell, app };
}

describe('sign-in restore', () => {
  it('shows the checking state until the host answers, then the user', async () => {
    const shell = new FakeShell();
    const answer = deferred<{ user: User }>();
    shell.handle('desktop_session', () => answer.promise);
    const app = createMainApp(shell.host('main'), new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl: SERVER }) }));
    await flush();
    expect(app.view.checkingSession.value).toBe(true);
    expect(shell.argsOf('desktop_session')).toEqual([{ serverUrl: SERVER }]);
    answer.resolve({ user: USER });
    await flush();
    expect(app.view.checkingSession.value).toBe(false);
    expect(app.view.user.value).toEqual(USER);
  });

  it('fails silently: signed out, no form error', async () => {
    const { app } = await signedOutApp();
    expect(app.view.checkingSession.value).toBe(false);
    expect(app.view.user.value).toBeNull();
    expect(app.account.formError.value).toBe('');
  });
});

describe('login', () => {
  it('signs in with the settings address, empties the password and keeps the e-mail', async () => {
    const { shell, app } = await signedOutApp();
    shell.handle('desktop_login', () => ({ user: USER }));
    app.account.setEmail(' li@example.com');
    app.account.setPassword('correct horse');
    await app.account.submit();
    expect(shell.argsOf('desktop_login')).toEqual([
      { request: { serverUrl: SERVER, email: ' li@example.com', password: 'correct horse' } },
    ]);
    expect(app.view.user.value).toEqual(USER);
    expect(app.account.password.value).toBe('');
    expect(app.account.email.value).toBe(' li@example.com');
  });

  it('shows the host error unchanged and keeps both fields when it fails', async () => {
    const { shell, app } = await signedOutApp();
    shell.handle('desktop_login', () => {
      throw '登录失败: connection refused';
    });
    app.account.setEmail('li@example.com');
    app.account.setPassword('wrong password');
    await app.account.submit();
    expect(app.account.formError.value).toBe('登录失败: connection refused');
    expect(app.account.email.value).toBe('li@example.com');
    expect(app.account.password.value).toBe('wrong password');
    expect(app.view.user.value).toBeNull();
    expect(app.account.busy.value).toBe(false);
  });

  it('is busy while the call runs, sends one call only, and clears the old error at once', async () => {
    const { shell, app } = await signedOutApp();
    shell.handle('desktop_login', () => {
      throw '服务暂不可用';
    });
    app.account.setPassword('12345678');
    await app.account.submit();
    expect(app.account.formError.value).toBe('服务暂不可用');

    const answer = deferred<{ user: User }>();
    shell.handle('desktop_login', () => answer.promise);
    const pending = app.account.submit();
    const second = app.account.submit();
    await flush();
    expect(app.account.busy.value).toBe(true);
    expect(app.account.formError.value).toBe('');
    expect(shell.argsOf('desktop_login')).toHaveLength(2);
    answer.resolve({ user: USER });
    await Promise.all([pending, second]);
    expect(app.account.busy.value).toBe(false);
    expect(app.view.user.value).toEqual(USER);
  });
});

describe('registration', () => {
  const refusals = [
    { name: 'empty password', password: '', confirmation: '', error: '密码至少需要 8 位' },
    { name: 'seven characters', password: '1234567', confirmation: '1234567', error: '密码至少需要 8 位' },
    {
      name: 'passwords that differ',
      password: '12345678',
      confirmation: '12345679',
      error: '两次输入的密码不一致',
    },
    {
      // Four emoji are eight UTF-16 code units: long enough, so the comparison decides.
      name: 'emoji counted in code units',
      password: '😀😀😀😀',
      confirmation: '😀😀😀',
      error: '两次输入的密码不一致',
    },
  ];

  it.each(refusals)('refuses $name without sending anything', async ({ password, confirmation, error }) => {
    const { shell, app } = await signedOutApp();
    app.account.switchMode('register');
    app.account.setEmail('new@example.com');
    app.account.setPassword(password);
    app.account.setConfirmation(confirmation);
    await app.account.submit();
    expect(app.account.formError.value).toBe(error);
    expect(shell.argsOf('desktop_register')).toEqual([]);
    expect(app.account.busy.value).toBe(false);
  });

  it('creates the account and empties both password fields', async () => {
    const { shell, app } = await signedOutApp();
    shell.handle('desktop_register', ({ request }) => ({ user: { email: request.email } }));
    app.account.switchMode('register');
    app.account.setEmail('new@example.com');
    app.account.setPassword('😀😀😀😀');
    app.account.setConfirmation('😀😀😀😀');
    await app.account.submit();
    expect(shell.argsOf('desktop_register')).toEqual([
      { request: { serverUrl: SERVER, email: 'new@example.com', password: '😀😀😀😀' } },
    ]);
    expect(app.view.user.value).toEqual({ email: 'new@example.com' });
    expect([app.account.password.value, app.account.confirmation.value]).toEqual(['', '']);
  });

  it('shows the host refusal and keeps the fields', async () => {
    const { shell, app } = await signedOutApp();
    shell.handle('desktop_register', () => {
      throw '该邮箱已注册';
    });
    app.account.switchMode('register');
    app.account.setPassword('12345678');
    app.account.setConfirmation('12345678');
    await app.account.submit();
    expect(app.account.formError.value).toBe('该邮箱已注册');
    expect(app.account.confirmation.value).toBe('12345678');
  });

  it('switching the mode clears the error and both passwords but keeps the e-mail', async () => {
    const { app } = await signedOutApp();
    app.account.switchMode('register');
    app.account.setEmail('keep@example.com');
    app.account.setPassword('short');
    app.account.setConfirmation('other');
    await app.account.submit();
    expect(app.account.formError.value).not.toBe('');
    app.account.switchMode('login');
    expect(app.account.mode.value).toBe('login');
    expect(app.account.formError.value).toBe('');
    expect(app.account.password.value).toBe('');
    expect(app.account.confirmation.value).toBe('');
    expect(app.account.email.value).toBe('keep@example.com');
  });
});

describe('sign-out', () => {
  async function signedInApp() {
    const shell = new FakeShell();
    shell.handle('desktop_session', () => ({ user: USER }));
    const app = createMainApp(shell.host('main'), new MemoryStorage());
    await flush();
    expect(app.view.user.value).toEqual(USER);
    return { shell, app };
  }

  it('stops the session first, then signs out at the host, and keeps the purchase flag', async () => {
    const { shell, app } = await signedInApp();
    app.view.paymentOpen.value = true;
    app.view.settingsOpen.value = true;
    app.account.setEmail('li@example.com');
    shell.window('main').visible = false;
    const order: string[] = [];
    shell.handle('desktop_logout', () => {
      order.push(`logout (main visible: ${shell.window('main').visible})`);
      return null;
    });
    await app.account.signOut();
    // The idle stop brings the main window back and closes the settings panel before the logout.
    expect(order).toEqual(['logout (main visible: true)']);
    expect(app.view.user.value).toBeNull();
    expect(app.view.settingsOpen.value).toBe(false);
    expect(app.view.paymentOpen.value).toBe(true);
    expect(app.account.email.value).toBe('li@example.com');
  });

  it('signs out in the page when the host command fails', async () => {
    const { shell, app } = await signedInApp();
    shell.handle('desktop_logout', () => {
      throw '无法删除凭据';
    });
    await app.account.signOut();
    expect(app.view.user.value).toBeNull();
    expect(app.account.formError.value).toBe('');
  });
});

describe('every wait ends', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

  it('a sign-in check that never answers shows the form after 20 s with a message; its late answer is dropped', async () => {
    vi.useFakeTimers();
    const shell = new FakeShell();
    const answer = deferred<{ user: User }>();
    shell.handle('desktop_session', () => answer.promise);
    const app = createMainApp(shell.host('main'), new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl: SERVER }) }));
    await settle(19999);
    expect(app.view.checkingSession.value).toBe(true);
    await settle(1);
    expect(app.view.checkingSession.value).toBe(false);
    expect(app.view.user.value).toBeNull();
    expect(app.account.formError.value).toBe('检查登录状态超时，请重新登录');
    answer.resolve({ user: USER });
    await settle();
    expect(app.view.user.value).toBeNull();
  });

  it.each([
    ['login', 'desktop_login', '登录超时，请检查网络后重试'],
    ['register', 'desktop_register', '注册超时，请检查网络后重试'],
  ] as const)('%s that never answers ends after 30 s with a message and can be tried again', async (mode, command, text) => {
    const { shell, app } = await signedOutApp();
    vi.useFakeTimers();
    const hanging = deferred<{ user: User }>();
    shell.handle(command, () => hanging.promise);
    app.account.switchMode(mode);
    app.account.setEmail('li@example.com');
    app.account.setPassword('12345678');
    app.account.setConfirmation('12345678');
    void app.account.submit();
    await settle(29999);
    expect(app.account.busy.value).toBe(true);
    await settle(1);
    expect(app.account.busy.value).toBe(false);
    expect(app.account.formError.value).toBe(text);
    expect(app.account.password.value).toBe('12345678');
    hanging.resolve({ user: { email: 'late@example.com' } });
    await settle();
    expect(app.view.user.value).toBeNull();

    shell.handle(command, () => ({ user: USER }));
    await app.account.submit();
    expect(app.view.user.value).toEqual(USER);
    expect(app.account.formError.value).toBe('');
  });
});
