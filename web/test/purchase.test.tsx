import { render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMainApp, type MainApp } from '../src/app/main-app';
import { deferred, FakeShell } from '../src/bridge/fake';
import type { OrderStatus, PaymentOrder, SpeechPlan, User } from '../src/bridge';
import { formatYuan } from '../src/purchase/purchase';
import { SETTINGS_KEY } from '../src/settings/settings';
import { MainView } from '../src/views/main/MainView';
import { MemoryStorage } from './helpers';

const SERVER = 'https://pay.example';
const USER: User = { id: 'u1', email: 'li@example.com', speechMinutes: 12345 };
const PLANS: SpeechPlan[] = [
  { id: 'trial', name: '体验包', minutes: 60, priceYuan: 9.9 },
  { id: 'standard', name: '标准包', minutes: 300, priceYuan: 39 },
  { id: 'pro', name: '专业包', minutes: 1200, priceYuan: 129 },
];
const ORDER: PaymentOrder = {
  orderId: 'order-1',
  planName: '标准包',
  amountYuan: 30,
  qrCodeDataUrl: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==',
};
const pending = { order: { status: 'pending', speechMinutes: 300 } };

/** Lets the fake host's answers and the page's reactions run, without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

let mounted: { root: HTMLElement; app: MainApp } | null = null;

afterEach(async () => {
  if (mounted) {
    render(null, mounted.root);
    mounted.root.remove();
    await mounted.app.dispose();
    mounted = null;
  }
  vi.useRealTimers();
});

/**
 * The main view on a fake host, signed in as `USER`, with the purchase panel opened through
 * "充值". The billing commands answer with the plans and a pending order unless a test says else.
 */
async function openPanel(
  plans: () => { plans: SpeechPlan[]; speechMinutes: number } = () => ({ plans: PLANS, speechMinutes: 600 }),
) {
  vi.useFakeTimers();
  const shell = new FakeShell();
  shell.handle('desktop_session', () => ({ user: USER }));
  shell.handle('desktop_billing_plans', plans);
  shell.handle('desktop_create_payment', () => ORDER);
  shell.handle('desktop_payment_status', () => pending);
  const storage = new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl: SERVER }) });
  const app = createMainApp(shell.host('main'), storage);
  const root = document.createElement('div');
  document.body.append(root);
  render(<MainView app={app} />, root);
  mounted = { root, app };
  await settle();
  click(root, '充值');
  await settle();

  const statusCalls = () => shell.argsOf('desktop_payment_status').length;
  const panel = () => root.querySelector<HTMLElement>('.payment-panel');
  const message = () => {
    const node = root.querySelector('.payment-message');
    return node ? { text: node.textContent, class: node.className } : null;
  };
  /** Picks the plan card with this name and waits for the order. */
  const buy = async (name = '标准包') => {
    const card = [...root.querySelectorAll<HTMLButtonElement>('.plan-card')].find(
      (c) => c.querySelector('.plan-name')?.textContent === name,
    );
    if (!card) throw new Error(`no plan card ${name}`);
    card.click();
    await settle();
  };
  return { shell, app, root, panel, message, statusCalls, buy };
}

type Panel = Awaited<ReturnType<typeof openPanel>>;

function click(root: HTMLElement, label: string) {
  const button = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
  if (!button) throw new Error(`no button "${label}"`);
  button.click();
}

describe('plan list', () => {
  it('shows the balance and each plan with its minutes and a two-decimal price', async () => {
    const { shell, app, root, panel } = await openPanel();
    expect(shell.argsOf('desktop_billing_plans')).toEqual([{ serverUrl: SERVER }]);
    // The plan answer's balance becomes the user's, in the panel and in the top bar.
    expect(app.view.user.value).toEqual({ ...USER, speechMinutes: 600 });
    expect(panel()?.querySelector('.payment-balance')?.textContent).toBe('600 分钟');
    expect(root.querySelector('.account-chip')?.textContent).toBe('li@example.com · 600 分钟');
    const cards = [...root.querySelectorAll('.plan-grid > .plan-card')].map((card) =>
      [...card.children].map((part) => part.textContent),
    );
    expect(cards).toEqual([
      ['体验包', '60 分钟', '¥9.90', '立即购买'],
      ['标准包', '300 分钟', '¥39.00', '立即购买'],
      ['专业包', '1200 分钟', '¥129.00', '立即购买'],
    ]);
    expect(root.querySelector('.plan-loading')).toBeNull();
  });

  it.each([
    [9.9, '9.90'],
    [30, '30.00'],
    [0.1 + 0.2, '0.30'],
    [12345.5, '12345.50'],
    [0, '0.00'],
  ])('prices %s as ¥%s', (yuan, text) => {
    expect(formatYuan(yuan)).toBe(text);
  });

  it('keeps "正在加载套餐…" under an empty grid while the service offers nothing', async () => {
    const { root } = await openPanel(() => ({ plans: [], speechMinutes: 600 }));
    expect(root.querySelectorAll('.plan-card')).toHaveLength(0);
    expect(root.querySelector('.plan-grid')).not.toBeNull();
    expect(root.querySelector('.plan-loading')?.textContent).toBe('正在加载套餐…');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(root.querySelector('.plan-loading')?.textContent).toBe('正在加载套餐…');
  });

  it('a failing plan list shows the host error in place of the loading text', async () => {
    const { root, message } = await openPanel(() => {
      throw '后台请求失败';
    });
    expect(root.querySelector('.plan-loading')).toBeNull();
    expect(message()).toEqual({ text: '后台请求失败', class: 'payment-message login-error' });
  });

  it('a failing reload keeps the previous plans under the error', async () => {
    const { shell, root, message } = await openPanel();
    const error =
      '无法连接后台服务: error sending request for url (https://pay.example/api/user/billing/speech-plans)';
    shell.handle('desktop_billing_plans', () => {
      throw error;
    });
    click(root, '返回字幕');
    click(root, '充值');
    await settle();
    expect(message()).toEqual({ text: error, class: 'payment-message login-error' });
    expect(root.querySelectorAll('.plan-card')).toHaveLength(3);
  });

  it('reopening the panel reloads the plans and the balance and clears the old message', async () => {
    const { shell, app, root, message, buy } = await openPanel();
    shell.handle('desktop_create_payment', () => {
      throw '套餐不存在';
    });
    await buy();
    expect(message()?.text).toBe('套餐不存在');
    click(root, '返回字幕');
    expect(app.view.paymentOpen.value).toBe(false);
    shell.handle('desktop_billing_plans', () => ({ plans: PLANS.slice(2), speechMinutes: 900 }));
    click(root, '充值');
    // The old message goes at once; the old list stays until the answer replaces it.
    expect(app.purchase.paymentMessage.value).toBe('');
    expect(app.purchase.plans.value).toEqual(PLANS);
    await settle();
    expect(message()).toBeNull();
    expect(shell.argsOf('desktop_billing_plans')).toHaveLength(2);
    expect(root.querySelectorAll('.plan-card')).toHaveLength(1);
    expect(root.querySelector('.payment-balance')?.textContent).toBe('900 分钟');
    expect(app.view.user.value?.speechMinutes).toBe(900);
  });

  it('reloads when another user signs in while the panel is requested, and when the address changes', async () => {
    const { shell, app, root } = await openPanel();
    await app.account.signOut();
    expect(root.querySelector('.login-panel')).not.toBeNull();
    shell.handle('desktop_login', () => ({ user: { email: 'other@example.com', speechMinutes: 5 } }));
    shell.handle('desktop_billing_plans', () => ({ plans: PLANS, speechMinutes: 7 }));
    await app.account.submit();
    await settle();
    expect(shell.argsOf('desktop_billing_plans')).toHaveLength(2);
    expect(root.querySelector('.payment-balance')?.textContent).toBe('7 分钟');

    app.settings.setSetting('serverUrl', 'https://other.example');
    await settle();
    expect(shell.argsOf('desktop_billing_plans').at(-1)).toEqual({ serverUrl: 'https://other.example' });
    // Neither the user refresh nor a settings change that leaves the address alone reloads.
    app.settings.setSetting('subtitleFontSize', 30);
    app.view.user.value = { ...app.view.user.value!, speechMinutes: 8 };
    await settle();
    expect(shell.argsOf('desktop_billing_plans')).toHaveLength(3);
  });

  it('an answer overtaken by a newer request is dropped, so one account never gets another one’s balance', async () => {
    const { shell, app } = await openPanel();
    const slow = deferred<{ plans: SpeechPlan[]; speechMinutes: number }>();
    shell.handle('desktop_billing_plans', () => slow.promise);
    app.view.paymentOpen.value = false;
    app.view.paymentOpen.value = true;
    await settle();
    await app.account.signOut();
    shell.handle('desktop_login', () => ({ user: { email: 'other@example.com', speechMinutes: 5 } }));
    shell.handle('desktop_billing_plans', () => ({ plans: PLANS.slice(0, 1), speechMinutes: 7 }));
    await app.account.submit();
    await settle();
    slow.resolve({ plans: PLANS, speechMinutes: 600 });
    await settle();
    expect(app.view.user.value).toEqual({ email: 'other@example.com', speechMinutes: 7 });
    expect(app.purchase.plans.value).toEqual(PLANS.slice(0, 1));
  });
});

describe('ordering', () => {
  it('disables every card while the order is created, then shows the QR card of the answer', async () => {
    const { shell, root, buy } = await openPanel();
    const answer = deferred<PaymentOrder>();
    shell.handle('desktop_create_payment', () => answer.promise);
    await buy('标准包');
    expect(shell.argsOf('desktop_create_payment')).toEqual([
      { request: { serverUrl: SERVER, planId: 'standard' } },
    ]);
    const cards = [...root.querySelectorAll<HTMLButtonElement>('.plan-card')];
    expect(cards.map((c) => c.disabled)).toEqual([true, true, true]);
    // A second click while creating sends nothing.
    cards[0]!.click();
    await settle();
    expect(shell.argsOf('desktop_create_payment')).toHaveLength(1);

    answer.resolve(ORDER);
    await settle();
    expect(root.querySelector('.plan-grid')).toBeNull();
    const card = root.querySelector('.payment-qr-card')!;
    expect(card.querySelector('h2')?.textContent).toBe('微信扫码支付');
    expect(card.querySelector('.payment-qr-order')?.textContent).toBe('标准包 · ¥30.00');
    const image = card.querySelector('img')!;
    expect(image.getAttribute('src')).toBe(ORDER.qrCodeDataUrl);
    expect(image.getAttribute('alt')).toBe('微信支付二维码');
    expect(card.querySelector('.payment-waiting')?.textContent).toBe('等待支付，成功后自动到账');
    expect(card.querySelector('.payment-waiting-dot')).not.toBeNull();
  });

  it('a refused order shows the host error under the grid and enables the cards again', async () => {
    const { shell, root, message, buy } = await openPanel();
    shell.handle('desktop_create_payment', () => {
      throw '套餐不存在';
    });
    await buy();
    expect(message()).toEqual({ text: '套餐不存在', class: 'payment-message login-error' });
    expect([...root.querySelectorAll<HTMLButtonElement>('.plan-card')].map((c) => c.disabled)).toEqual([
      false,
      false,
      false,
    ]);
    expect(root.querySelector('.payment-qr-card')).toBeNull();
  });
});

describe('polling the order', () => {
  it('"paid": first poll after 2000 ms, then the user refresh, the success message and no more polls', async () => {
    const { shell, app, root, message, statusCalls, buy } = await openPanel();
    await buy();
    await vi.advanceTimersByTimeAsync(1999);
    expect(statusCalls()).toBe(0);
    shell.handle('desktop_payment_status', () => ({ order: { status: 'paid', speechMinutes: 120 } }));
    shell.handle('desktop_session', () => ({ user: { ...USER, speechMinutes: 720 } }));
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.argsOf('desktop_payment_status')).toEqual([
      { request: { serverUrl: SERVER, orderId: 'order-1' } },
    ]);
    expect(shell.argsOf('desktop_session').at(-1)).toEqual({ serverUrl: SERVER });
    expect(message()).toEqual({ text: '支付成功，120 分钟已到账', class: 'payment-message payment-success' });
    expect(app.view.user.value?.speechMinutes).toBe(720);
    expect(root.querySelector('.payment-balance')?.textContent).toBe('720 分钟');
    expect(root.querySelector('.account-chip')?.textContent).toBe('li@example.com · 720 分钟');
    expect(root.querySelector('.payment-qr-card')).toBeNull();
    expect(root.querySelectorAll('.plan-card')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls()).toBe(1);
  });

  it.each(['failed', 'closed'])('"%s" ends the order with the closed message in the error style', async (status) => {
    const { shell, root, message, statusCalls, buy } = await openPanel();
    await buy();
    await vi.advanceTimersByTimeAsync(4000);
    expect(statusCalls()).toBe(2);
    shell.handle('desktop_payment_status', () => ({ order: { status, speechMinutes: 300 } }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(message()).toEqual({ text: '订单已关闭，请重新发起支付', class: 'payment-message login-error' });
    expect(root.querySelector('.payment-qr-card')).toBeNull();
    expect(root.querySelectorAll('.plan-card')).toHaveLength(3);
    expect(shell.argsOf('desktop_session')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls()).toBe(3);
  });

  it.each(['选择其他套餐', '返回字幕'])(
    'a pending order is polled every 2000 ms until "%s", then never again',
    async (button) => {
      const { app, root, message, statusCalls, buy } = await openPanel();
      await buy();
      for (const expected of [1, 2, 3]) {
        await vi.advanceTimersByTimeAsync(2000);
        expect(statusCalls()).toBe(expected);
      }
      expect(root.querySelector('.payment-qr-card')).not.toBeNull();
      click(root, button);
      await settle();
      expect(app.purchase.currentOrder.value).toBeNull();
      expect(app.view.paymentOpen.value).toBe(button === '选择其他套餐');
      expect(message()).toBeNull();
      await vi.advanceTimersByTimeAsync(20_000);
      expect(statusCalls()).toBe(3);
    },
  );

  it('a failed poll shows its error, replaced at each failure, while polling goes on', async () => {
    const { shell, root, message, statusCalls, buy } = await openPanel();
    await buy();
    let failures = 0;
    shell.handle('desktop_payment_status', () => {
      failures += 1;
      throw `无法连接后台服务: attempt ${failures}`;
    });
    for (const attempt of [1, 2, 3]) {
      await vi.advanceTimersByTimeAsync(2000);
      expect(message()).toEqual({ text: `无法连接后台服务: attempt ${attempt}`, class: 'payment-message login-error' });
      expect(root.querySelector('.payment-qr-card')).not.toBeNull();
    }
    // A pending answer changes nothing, the error included; "paid" still ends the order.
    shell.handle('desktop_payment_status', () => pending);
    await vi.advanceTimersByTimeAsync(2000);
    expect(message()?.text).toBe('无法连接后台服务: attempt 3');
    shell.handle('desktop_payment_status', () => ({ order: { status: 'paid', speechMinutes: 300 } }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(message()?.text).toBe('支付成功，300 分钟已到账');
    expect(statusCalls()).toBe(5);
  });

  it('one poll at a time: a slow answer holds back the next polls', async () => {
    const { shell, statusCalls, buy } = await openPanel();
    await buy();
    const slow = deferred<{ order: OrderStatus }>();
    shell.handle('desktop_payment_status', () => slow.promise);
    await vi.advanceTimersByTimeAsync(6000);
    expect(statusCalls()).toBe(1);
    shell.handle('desktop_payment_status', () => pending);
    slow.resolve(pending);
    await vi.advanceTimersByTimeAsync(2000);
    expect(statusCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(statusCalls()).toBe(3);
  });

  it.each([
    ['"选择其他套餐"', (t: Panel) => click(t.root, '选择其他套餐'), true],
    ['"返回字幕"', (t: Panel) => click(t.root, '返回字幕'), false],
  ])('a "paid" answer that arrives after the user left by %s still refreshes the balance and reports it', async (_by, leave, panelOpen) => {
    const t = await openPanel();
    await t.buy();
    const late = deferred<{ order: OrderStatus }>();
    t.shell.handle('desktop_payment_status', () => late.promise);
    await vi.advanceTimersByTimeAsync(2000);
    leave(t);
    await settle();
    t.shell.handle('desktop_session', () => ({ user: { ...USER, speechMinutes: 900 } }));
    late.resolve({ order: { status: 'paid', speechMinutes: 300 } });
    await settle();
    expect(t.app.view.user.value?.speechMinutes).toBe(900);
    expect(t.app.purchase.paymentMessage.value).toBe('支付成功，300 分钟已到账');
    expect(t.app.view.paymentOpen.value).toBe(panelOpen);
    if (panelOpen) expect(t.message()).toEqual({ text: '支付成功，300 分钟已到账', class: 'payment-message payment-success' });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.statusCalls()).toBe(1);
  });

  it('a late "paid" of an abandoned order leaves the newer order on screen, still polled', async () => {
    const t = await openPanel();
    await t.buy();
    const late = deferred<{ order: OrderStatus }>();
    t.shell.handle('desktop_payment_status', () => late.promise);
    await vi.advanceTimersByTimeAsync(2000);
    click(t.root, '选择其他套餐');
    await settle();
    t.shell.handle('desktop_create_payment', () => ({ ...ORDER, orderId: 'order-2', planName: '专业包' }));
    t.shell.handle('desktop_payment_status', () => pending);
    await t.buy('专业包');
    late.resolve({ order: { status: 'paid', speechMinutes: 300 } });
    await settle();
    expect(t.message()?.text).toBe('支付成功，300 分钟已到账');
    expect(t.root.querySelector('.payment-qr-order')?.textContent).toBe('专业包 · ¥30.00');
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.shell.argsOf('desktop_payment_status').at(-1)).toEqual({ request: { serverUrl: SERVER, orderId: 'order-2' } });
  });

  it('"closed" or an error that arrives after the user left changes nothing', async () => {
    const t = await openPanel();
    await t.buy();
    const late = deferred<{ order: OrderStatus }>();
    t.shell.handle('desktop_payment_status', () => late.promise);
    await vi.advanceTimersByTimeAsync(2000);
    click(t.root, '选择其他套餐');
    late.resolve({ order: { status: 'closed', speechMinutes: 300 } });
    await settle();
    expect(t.message()).toBeNull();
    expect(t.shell.argsOf('desktop_session')).toHaveLength(1);
  });
  it('a failed refresh after "paid" keeps the QR card with the error and stops polling', async () => {
    const { shell, root, message, statusCalls, buy } = await openPanel();
    await buy();
    shell.handle('desktop_payment_status', () => ({ order: { status: 'paid', speechMinutes: 300 } }));
    shell.handle('desktop_session', () => {
      throw '未登录或登录已失效';
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(message()).toEqual({ text: '未登录或登录已失效', class: 'payment-message login-error' });
    expect(root.querySelector('.payment-qr-card')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls()).toBe(1);
    click(root, '选择其他套餐');
    await settle();
    expect(root.querySelectorAll('.plan-card')).toHaveLength(3);
  });

  it('a new address stops the polling but keeps the order on screen', async () => {
    const { app, root, statusCalls, buy } = await openPanel();
    await buy();
    await vi.advanceTimersByTimeAsync(2000);
    app.settings.setSetting('serverUrl', 'https://other.example');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls()).toBe(1);
    expect(root.querySelector('.payment-qr-card')).not.toBeNull();
  });

  it.each([
    ['sign-out', async (t: Panel) => t.app.account.signOut()],
    ['another user', async (t: Panel) => void (t.app.view.user.value = { email: 'other@example.com', speechMinutes: 5 })],
  ])('%s leaves nothing of the order: no QR code, no polling, no late payment for the next user', async (_by, change) => {
    const t = await openPanel();
    await t.buy();
    const late = deferred<{ order: OrderStatus }>();
    t.shell.handle('desktop_payment_status', () => late.promise);
    await vi.advanceTimersByTimeAsync(2000);
    const other = { email: 'other@example.com', speechMinutes: 5 };
    t.shell.handle('desktop_login', () => ({ user: other }));
    t.shell.handle('desktop_billing_plans', () => ({ plans: PLANS, speechMinutes: 5 }));
    await change(t);
    await settle();
    expect(t.app.purchase.currentOrder.value).toBeNull();
    expect(t.app.purchase.paymentMessage.value).toBe('');
    late.resolve({ order: { status: 'paid', speechMinutes: 300 } });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.statusCalls()).toBe(1);
    expect(t.shell.argsOf('desktop_session')).toHaveLength(1);
    expect(t.app.purchase.paymentMessage.value).toBe('');

    if (!t.app.view.user.value) await t.app.account.submit();
    await settle();
    expect(t.app.view.user.value).toEqual(other);
    expect(t.root.querySelector('.payment-qr-card')).toBeNull();
    expect(t.root.querySelectorAll('.plan-card')).toHaveLength(3);
    expect(t.message()).toBeNull();
  });

  it.each([
    ['"返回字幕"', async (t: Panel) => click(t.root, '返回字幕')],
    ['sign-out', async (t: Panel) => t.app.account.signOut()],
  ])('%s while the order is created drops the order when it arrives', async (_by, leave) => {
    const t = await openPanel();
    const answer = deferred<PaymentOrder>();
    t.shell.handle('desktop_create_payment', () => answer.promise);
    await t.buy();
    await leave(t);
    answer.resolve(ORDER);
    await settle();
    expect(t.app.purchase.currentOrder.value).toBeNull();
    expect(t.app.purchase.creatingOrder.value).toBe(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.statusCalls()).toBe(0);
  });
});
