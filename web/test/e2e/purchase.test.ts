// The purchase panel in Chromium against the dev service: the fake host forwards the account and
// billing commands over HTTP as the native host does, and orders are paid on the dev service's
// own payment page, as a phone would after scanning the QR code.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeShell } from '../../src/bridge/fake';
import type { PaymentOrder } from '../../src/bridge';
import { APP_DIST } from './paths';
import { startDevService, type DevService } from './devservice';
import { forwardServiceCommands, type ServiceForwarding } from './service-forwarding';
import { openWithFakeHost, screenshots, WIDE } from './support';
import { servedInChromium } from './served';

const PASSWORD = 'correct-horse-9';
const BUYERS = ['paid@parlivo.dev', 'failed@parlivo.dev'];

let service: DevService;
const served = servedInChromium(APP_DIST);

beforeAll(async () => {
  service = await startDevService([
    ...BUYERS.flatMap((email) => ['--demo-account', `${email}:${PASSWORD}`]),
    '--demo-minutes',
    '600',
  ]);
  // The page's stored settings name the dev service, as after a user changed the address.
  await served.context.addInitScript((url) => {
    localStorage.setItem('parlivo-desktop-settings-v2', JSON.stringify({ serverUrl: url }));
  }, service.url);
});

afterAll(async () => {
  await service?.stop();
});

/** The main window on a forwarding fake host, signed in through the form, panel opened. */
async function signInAndOpenPanel(email: string): Promise<{ page: Page; shell: FakeShell; forwarding: ServiceForwarding }> {
  const shell = new FakeShell();
  const forwarding = forwardServiceCommands(shell);
  const page = await openWithFakeHost(served.context, served.url, shell, 'main');
  await page.setViewportSize(WIDE);
  await page.locator('input[type=email]').fill(email);
  await page.locator('input[type=password]').fill(PASSWORD);
  await page.locator('input[type=password]').press('Enter');
  await page.locator('.account-chip').waitFor();
  expect(await page.locator('.account-chip').innerText()).toBe(`${email} · 600 分钟`);
  await page.getByRole('button', { name: '充值' }).click();
  await page.locator('.plan-card').first().waitFor();
  return { page, shell, forwarding };
}

/** Opens the order's payment page, what its QR code encodes, and presses one of its buttons. */
async function payOnPaymentPage(order: PaymentOrder & { payUrl?: unknown }, button: '确认支付' | '模拟支付失败') {
  expect(typeof order.payUrl).toBe('string');
  const phone = await served.context.newPage();
  await phone.goto(order.payUrl as string);
  expect(await phone.locator('.plan').innerText()).toBe(`${order.planName} · ¥${order.amountYuan.toFixed(2)}`);
  await phone.getByRole('button', { name: button }).click();
  await phone.locator(`.status[data-status=${button === '确认支付' ? 'paid' : 'failed'}]`).waitFor();
  await phone.close();
}

const createdOrder = (forwarding: ServiceForwarding) =>
  forwarding.replies.filter((r) => r.command === 'desktop_create_payment').at(-1)?.value as PaymentOrder;

describe('buying minutes from the dev service', () => {
  it('lists the plans, shows the QR card, and refreshes the balance as soon as the order is paid', async () => {
    const { page, shell, forwarding } = await signInAndOpenPanel(BUYERS[0]!);
    expect(shell.argsOf('desktop_billing_plans')).toEqual([{ serverUrl: service.url }]);
    expect(await page.locator('.payment-balance').innerText()).toBe('600 分钟');
    const cards = page.locator('.plan-card');
    expect(await cards.count()).toBe(3);
    expect(await cards.nth(0).locator('span').allInnerTexts()).toEqual(['体验包', '60 分钟', '¥9.90', '立即购买']);
    expect(await cards.nth(1).locator('.plan-price').innerText()).toBe('¥39.00');
    // Three cards side by side in a wide window, one under the other in a narrow one.
    const tops = await cards.evaluateAll((all) => all.map((c) => c.getBoundingClientRect().top));
    expect(new Set(tops).size).toBe(1);
    await screenshots(page, 'purchase-plans');

    await cards.nth(0).click();
    await page.locator('.payment-qr-card').waitFor();
    const order = createdOrder(forwarding);
    expect(await page.locator('.payment-qr-order').innerText()).toBe('体验包 · ¥9.90');
    const image = page.locator('.payment-qr-image');
    expect(await image.getAttribute('src')).toBe(order.qrCodeDataUrl);
    expect(await image.evaluate((img: HTMLImageElement) => [img.complete, img.naturalWidth > 0, img.width])).toEqual([
      true,
      true,
      236,
    ]);
    await screenshots(page, 'purchase-qr');

    // Still waiting: the page polls without changing anything.
    await expect.poll(() => shell.argsOf('desktop_payment_status').length, { timeout: 5000 }).toBeGreaterThan(0);
    expect(shell.argsOf('desktop_payment_status')[0]).toEqual({
      request: { serverUrl: service.url, orderId: order.orderId },
    });
    expect(await page.locator('.payment-message').count()).toBe(0);

    await payOnPaymentPage(order, '确认支付');
    const success = page.locator('.payment-success');
    await success.waitFor({ timeout: 8000 });
    expect(await success.innerText()).toBe('支付成功，60 分钟已到账');
    expect(await page.locator('.payment-balance').innerText()).toBe('660 分钟');
    expect(await page.locator('.account-chip').innerText()).toBe(`${BUYERS[0]} · 660 分钟`);
    expect(await page.locator('.payment-qr-card').count()).toBe(0);
    expect(await success.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(229, 248, 237)');
    await screenshots(page, 'purchase-paid');

    const polls = shell.argsOf('desktop_payment_status').length;
    await page.waitForTimeout(4500);
    expect(shell.argsOf('desktop_payment_status')).toHaveLength(polls);
    await page.close();
  });

  it('reports a failed payment, and a refused order, in the error style', async () => {
    const { page, forwarding } = await signInAndOpenPanel(BUYERS[1]!);
    await page.locator('.plan-card').nth(1).click();
    await page.locator('.payment-qr-card').waitFor();
    await payOnPaymentPage(createdOrder(forwarding), '模拟支付失败');
    const error = page.locator('.payment-message.login-error');
    await error.waitFor({ timeout: 8000 });
    expect(await error.innerText()).toBe('订单已关闭，请重新发起支付');
    expect(await page.locator('.payment-balance').innerText()).toBe('600 分钟');
    await screenshots(page, 'purchase-closed');

    // The offer changed behind the page's back: the service refuses the old plan.
    const { plans } = (await service.control('GET', '/plans')) as { plans: unknown[] };
    await service.control('POST', '/plans', { plans: [{ id: 'later', name: '新套餐', minutes: 10, priceYuan: 1 }] });
    try {
      await page.locator('.plan-card').nth(0).click();
      await expect.poll(() => error.innerText()).toBe('套餐不存在');
      expect(await page.locator('.plan-card').count()).toBe(3);
      expect(await page.locator('.plan-card:disabled').count()).toBe(0);
    } finally {
      await service.control('POST', '/plans', { plans });
    }
    await page.close();
  });
});
