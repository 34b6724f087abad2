import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { deferred, FakeShell } from '../../src/bridge/fake';
import type { SubtitleUpdate, User } from '../../src/bridge';
import { APP_DIST } from './paths';
import { NARROW, openWithFakeHost, screenshots, WIDE } from './support';
import { servedInChromium } from './served';

const USER: User = { email: 'li.wei@example.com', speechMinutes: 12345 };


const served = servedInChromium(APP_DIST);

/** A fake host whose sign-in restore fails (no stored sign-in) unless a user is given. */
function shellWith(restoredUser?: User): FakeShell {
  const shell = new FakeShell();
  shell.handle('desktop_session', () => {
    if (!restoredUser) throw '未登录';
    return { user: restoredUser };
  });
  return shell;
}

async function openMain(shell: FakeShell, query = ''): Promise<Page> {
  const page = await openWithFakeHost(served.context, served.url + query, shell, 'main');
  await page.setViewportSize(WIDE);
  return page;
}

const text = (page: Page, selector: string) => page.locator(selector).innerText();

describe('build output', () => {
  it('is index.html and one script and one style sheet under assets, linked relatively', async () => {
    expect((await readdir(APP_DIST)).sort()).toEqual(['assets', 'index.html']);
    const assets = await readdir(join(APP_DIST, 'assets'));
    expect(assets.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((f) => f.endsWith('.css'))).toHaveLength(1);
    expect(assets.filter((f) => !/\.(js|css|svg)$/.test(f))).toEqual([]);
    const html = await readFile(join(APP_DIST, 'index.html'), 'utf8');
    // One classic script, which loads the module after the first screen in the document is drawn.
    expect(html.match(/<script\b/g)).toHaveLength(1);
    expect(html).not.toMatch(/type="module"/);
    expect(html).toMatch(/\("\.\/assets\/[^"]+\.js", \d+\)/);
    expect(html).toMatch(/href="\.\/assets\/[^"]+\.css"/);
    expect(html).not.toMatch(/modulepreload/);
    expect(html).toMatch(/<div id="root">\s*<main class="app-shell">/);
  });
});

describe('views by window label', () => {
  it('shows the overlay view in the overlay window whatever the address says', async () => {
    const shell = shellWith();
    const page = await openWithFakeHost(served.context, `${served.url}?label=main&view=main`, shell, 'overlay');
    await page.locator('.subtitle-overlay .overlay-surface').waitFor({ state: 'attached' });
    expect(await page.locator('.app-shell').count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.classList.contains('overlay-html'))).toBe(true);
    expect(shell.argsOf('desktop_session')).toEqual([]);
    await page.close();
  });
});

describe('start and sign-in', () => {
  it('shows only the checking card until the restore answers, then the form without an error', async () => {
    const shell = shellWith();
    const answer = deferred<{ user: User }>();
    shell.handle('desktop_session', () => answer.promise);
    const page = await openMain(shell);
    await page.getByText('正在检查登录状态…').waitFor();
    expect(await text(page, '.login-panel')).toBe('正在检查登录状态…');
    expect(await page.locator('.topbar-actions').count()).toBe(0);
    await screenshots(page, 'checking');
    answer.reject('未登录');
    await page.locator('form.login-card').waitFor();
    expect(await page.locator('.login-error').count()).toBe(0);
    expect(await text(page, '.login-card h1')).toBe('登录后开始实时字幕');
    await page.close();
  });

  it('login: the host error in the error box, the fields kept; the web view checks the e-mail first', async () => {
    const shell = shellWith();
    shell.handle('desktop_login', ({ request }) => {
      if (request.password !== 'right-password') throw '邮箱或密码错误';
      return { user: USER };
    });
    const page = await openMain(shell);
    const email = page.locator('input[type=email]');
    const password = page.locator('input[type=password]');
    expect(await password.getAttribute('autocomplete')).toBe('current-password');

    for (const [address, typed] of [
      ['not-an-address', 'wrong-password'],
      ['li.wei@example.com', 'short'],
    ]) {
      await email.fill(address!);
      await password.fill(typed!);
      await password.press('Enter');
    }
    await page.waitForTimeout(100);
    expect(shell.argsOf('desktop_login')).toEqual([]);

    await password.fill('wrong-password');
    await page.getByRole('button', { name: '安全登录' }).click();
    await page.locator('.login-error').waitFor();
    expect(await text(page, '.login-error')).toBe('邮箱或密码错误');
    expect(await email.inputValue()).toBe('li.wei@example.com');
    expect(await password.inputValue()).toBe('wrong-password');
    await screenshots(page, 'signin-login-error');

    await password.fill('right-password');
    await password.press('Enter');
    await page.locator('.recognition-toolbar').waitFor();
    expect(shell.argsOf('desktop_login').at(-1)).toEqual({
      request: { serverUrl: 'https://parlivo.com', email: 'li.wei@example.com', password: 'right-password' },
    });
    await page.close();
  });

  it('register: local refusals send nothing; switching back clears the error and passwords', async () => {
    const shell = shellWith();
    const page = await openMain(shell);
    await page.getByRole('button', { name: '免费注册' }).click();
    expect(await text(page, '.login-card h1')).toBe('创建Parlivo账户');
    const passwords = page.locator('input[type=password]');
    expect(await passwords.count()).toBe(2);
    await page.locator('input[type=email]').fill('new@example.com');
    await passwords.nth(0).fill('password-one');
    await passwords.nth(1).fill('password-two');
    await page.getByRole('button', { name: '创建账户' }).click();
    await page.locator('.login-error').waitFor();
    expect(await text(page, '.login-error')).toBe('两次输入的密码不一致');
    await screenshots(page, 'signin-register-error');

    await passwords.nth(0).fill('');
    await passwords.nth(1).fill('');
    await page.getByRole('button', { name: '创建账户' }).click();
    await page.getByText('密码至少需要 8 位').waitFor();
    expect(shell.argsOf('desktop_register')).toEqual([]);

    await page.getByRole('button', { name: '返回登录' }).click();
    expect(await page.locator('.login-error').count()).toBe(0);
    expect(await passwords.count()).toBe(1);
    expect(await passwords.inputValue()).toBe('');
    expect(await page.locator('input[type=email]').inputValue()).toBe('new@example.com');
    await page.close();
  });

  it('shows the submit button busy while the call runs', async () => {
    const shell = shellWith();
    const answer = deferred<{ user: User }>();
    shell.handle('desktop_login', () => answer.promise);
    const page = await openMain(shell);
    await page.locator('input[type=password]').fill('12345678');
    await page.getByRole('button', { name: '安全登录' }).click();
    const busy = page.getByRole('button', { name: '正在登录…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    answer.resolve({ user: USER });
    await page.locator('.account-chip').waitFor();
    await page.close();
  });
});

describe('main window, signed in', () => {
  it('shows the account chip with grouped minutes and the idle recognition view', async () => {
    const page = await openMain(shellWith(USER));
    await page.locator('.account-chip').waitFor();
    expect(await text(page, '.account-chip')).toBe('li.wei@example.com · 12,345 分钟');
    expect(await page.locator('.status-pill').count()).toBe(0);
    expect(await page.locator('.frame-counter').count()).toBe(0);
    expect(await text(page, '.record-button')).toBe('开始识别');
    expect(await text(page, '.empty-history')).toBe('开始识别后，字幕会显示在这里');
    expect(await page.getByText('准备就绪').count()).toBe(0);
    await screenshots(page, 'recognition-idle-empty');

    await page.setViewportSize(NARROW);
    expect(await page.locator('.account-chip').isVisible()).toBe(false);
    await page.close();
  });

  it('shows 0 minutes when the user record has none', async () => {
    const page = await openMain(shellWith({ email: 'zero@example.com' }));
    await page.locator('.account-chip').waitFor();
    expect(await text(page, '.account-chip')).toBe('zero@example.com · 0 分钟');
    await page.close();
  });

  it('the settings panel saves every change and restyles the overlay at once', async () => {
    const shell = shellWith(USER);
    const page = await openMain(shell);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByText('使用设置').waitFor();
    expect(await page.getByRole('button', { name: '返回字幕' }).count()).toBe(1);
    await screenshots(page, 'settings');

    const selects = page.locator('.settings-panel select');
    expect(await selects.nth(0).inputValue()).toBe('ja');
    expect(await selects.nth(0).locator('option').allInnerTexts()).toEqual(['中文', '英文', '日语', '韩语']);
    await selects.nth(1).selectOption('ko');
    const size = page.locator('input[type=range]').first();
    await size.focus();
    await size.press('ArrowRight');
    await size.press('ArrowRight');
    await page.getByText('28px').waitFor();

    const stored = await page.evaluate(() => localStorage.getItem('parlivo-desktop-settings-v2'));
    expect(JSON.parse(stored ?? 'null')).toEqual({
      sourceLanguage: 'ja',
      targetLanguage: 'ko',
      serverUrl: 'https://parlivo.com',
      subtitleFontSize: 28,
      subtitleBackgroundColor: '#111722',
      subtitleBackgroundOpacity: 72,
    });
    const sizes = shell.emitted
      .filter((e) => e.event === 'subtitle:update')
      .map((e) => (e.payload as SubtitleUpdate).style.fontSize);
    expect(sizes).toEqual([26, 27, 28]);

    await page.getByRole('button', { name: '返回字幕' }).click();
    await page.locator('.recognition-toolbar').waitFor();
    await page.close();
  });

  it('the tray opens settings; "充值" wins over it, and one click on "返回字幕" leaves both', async () => {
    const shell = shellWith(USER);
    const page = await openMain(shell);
    await page.locator('.recognition-toolbar').waitFor();
    shell.hostEmit('tray:open-settings', null);
    await page.locator('.settings-panel').waitFor();
    await page.getByRole('button', { name: '充值' }).click();
    await page.locator('.payment-panel').waitFor();
    expect(await page.getByRole('button', { name: '设置' }).count()).toBe(1);
    shell.hostEmit('tray:open-settings', null);
    await page.locator('.topbar').getByRole('button', { name: '返回字幕' }).waitFor();
    expect(await page.locator('.payment-panel').count()).toBe(1);
    await page.locator('.topbar').getByRole('button', { name: '返回字幕' }).click();
    await page.locator('.recognition-toolbar').waitFor();
    await page.close();
  });

  it('window controls and the drag strip act on the own window; the brand block does nothing', async () => {
    const shell = shellWith(USER);
    const page = await openMain(shell);
    await page.locator('.account-chip').waitFor();
    const ops = () => shell.operations.filter((o) => o.op !== 'listWindows').map((o) => `${o.op}@${o.window}`);

    await page.getByRole('button', { name: '最小化' }).click();
    await page.getByRole('button', { name: '最大化' }).click();
    await page.getByRole('button', { name: '关闭' }).click();
    await expect.poll(ops).toEqual(['minimize@main', 'toggleMaximize@main', 'close@main']);
    shell.operations.length = 0;

    const strip = await page.locator('.drag-strip').boundingBox();
    const brand = await page.locator('.brand-mark').boundingBox();
    if (!strip || !brand) throw new Error('top bar not laid out');
    await page.mouse.click(brand.x + 10, brand.y + 10);
    await page.mouse.dblclick(brand.x + 10, brand.y + 10);
    await page.mouse.click(strip.x + strip.width / 2, strip.y + 10, { button: 'right' });
    await page.mouse.click(strip.x + strip.width / 2, strip.y + 10);
    await expect.poll(ops).toEqual(['startDragging@main']);
    await page.mouse.dblclick(strip.x + strip.width / 2, strip.y + 10);
    await expect.poll(ops).toEqual(['startDragging@main', 'startDragging@main', 'toggleMaximize@main']);
    const bar = await page.locator(".topbar").boundingBox();
    expect(strip.height).toBe((bar?.height ?? 0) - 1);
    await page.close();
  });

  it('sign-out signs out at the host and shows the form with the settings panel closed', async () => {
    const shell = shellWith(USER);
    const page = await openMain(shell);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '退出' }).click();
    await page.locator('form.login-card').waitFor();
    expect(shell.argsOf('desktop_logout')).toHaveLength(1);
    expect(shell.operations.map((o) => `${o.op}@${o.window}`)).toEqual([
      'listWindows@main',
      'hide@overlay',
      'show@main',
      'setFocus@main',
    ]);
    // Signing in again goes to the recognition view, not back to the settings.
    shell.handle('desktop_login', () => ({ user: USER }));
    await page.locator('input[type=password]').fill('12345678');
    await page.locator('input[type=password]').press('Enter');
    await page.locator('.recognition-toolbar').waitFor();
    await page.close();
  });
});
