import { describe, expect, it } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import {
  createViewState,
  formatMinutes,
  openPayment,
  selectPanel,
  toggleSettings,
  type Panel,
} from '../src/app/view-state';
import { FakeShell } from '../src/bridge/fake';
import type { User } from '../src/bridge';
import { flush, MemoryStorage } from './helpers';

const user = { email: 'a@b.c' };

describe('panel selection', () => {
  const table: [checkingSession: boolean, signedIn: boolean, paymentOpen: boolean, settingsOpen: boolean, panel: Panel][] = [
    [true, true, true, true, 'checking'],
    [true, false, false, false, 'checking'],
    [false, false, true, true, 'signin'],
    [false, false, false, false, 'signin'],
    [false, true, true, true, 'purchase'],
    [false, true, true, false, 'purchase'],
    [false, true, false, true, 'settings'],
    [false, true, false, false, 'recognition'],
  ];

  it.each(table)(
    'checking %s, signed in %s, payment %s, settings %s: %s',
    (checkingSession, signedIn, paymentOpen, settingsOpen, panel) => {
      expect(
        selectPanel({ checkingSession, user: signedIn ? user : null, paymentOpen, settingsOpen }),
      ).toBe(panel);
    },
  );
});

describe('panel buttons', () => {
  it('"充值" closes settings and opens the purchase panel; "设置" closes both from there', () => {
    const view = createViewState();
    view.settingsOpen.value = true;
    openPayment(view);
    expect([view.paymentOpen.value, view.settingsOpen.value]).toEqual([true, false]);
    // The tray opens settings behind the purchase panel; one click on the button leaves both.
    view.settingsOpen.value = true;
    toggleSettings(view);
    expect([view.paymentOpen.value, view.settingsOpen.value]).toEqual([false, false]);
    toggleSettings(view);
    expect([view.paymentOpen.value, view.settingsOpen.value]).toEqual([false, true]);
  });

  it('"tray:open-settings" opens the settings panel and changes nothing else', async () => {
    const shell = new FakeShell();
    shell.handle('desktop_session', () => ({ user }));
    const app = createMainApp(shell.host('main'), new MemoryStorage());
    await flush();
    app.view.paymentOpen.value = true;
    shell.hostEmit('tray:open-settings', null);
    await flush();
    expect(app.view.settingsOpen.value).toBe(true);
    expect(app.view.paymentOpen.value).toBe(true);
    expect(app.view.user.value).toEqual(user);
  });
});

describe('minutes in the account chip', () => {
  it.each([
    [{ email: 'x', speechMinutes: 12345 }, new Intl.NumberFormat().format(12345)],
    [{ email: 'x', speechMinutes: 0 }, '0'],
    [{ email: 'x' }, '0'],
    [{ email: 'x', speechMinutes: null }, '0'],
  ])('%j shows %s', (record, text) => {
    expect(formatMinutes(record as User)).toBe(text);
  });

  it('groups digits', () => {
    expect(formatMinutes({ email: 'x', speechMinutes: 1234567 })).toMatch(/^1\D234\D567$/);
  });
});
