import { computed, effect, signal, untracked, type ReadonlySignal, type Signal } from '@preact/signals';
import { errorText, type Host, type PaymentOrder, type SpeechPlan, type User } from '../bridge';
import type { SettingsStore } from '../settings/settings';

export const POLL_INTERVAL_MS = 2000;
export const ORDER_CLOSED = '订单已关闭，请重新发起支付';
const SUCCESS_PREFIX = '支付成功';

export const paidMessage = (minutes: number) => `${SUCCESS_PREFIX}，${minutes} 分钟已到账`;

/** The success style goes with the payment confirmation only; every other text is an error. */
export const isSuccessMessage = (message: string) => message.startsWith(SUCCESS_PREFIX);

/** Yuan with exactly two decimals, whatever the locale: 9.9 → "9.90". */
export const formatYuan = (yuan: number) => Number(yuan).toFixed(2);

/** The purchase panel's state: the offer, the order being paid and its polling. */
export interface Purchase {
  readonly plans: ReadonlySignal<SpeechPlan[]>;
  readonly creatingOrder: ReadonlySignal<boolean>;
  readonly currentOrder: ReadonlySignal<PaymentOrder | null>;
  readonly paymentMessage: ReadonlySignal<string>;
  /** A plan card's click: creates an order and shows its QR code. */
  createOrder(plan: SpeechPlan): Promise<void>;
  /** "选择其他套餐": abandons the current order, back to the plans. */
  clearOrder(): void;
  /** The panel's "返回字幕": abandons the current order, or the order being created, and closes the panel. */
  close(): void;
  /** Tear-down of the main view. */
  dispose(): void;
}

/** The parts of the main view the purchase reads and sets: the user's minutes, and whether the panel is open. */
export interface PurchaseView {
  readonly user: Signal<User | null>;
  readonly paymentOpen: Signal<boolean>;
}

export interface PurchaseDeps {
  host: Host;
  settings: SettingsStore;
  view: PurchaseView;
}

interface Polling {
  readonly order: PaymentOrder;
  readonly timer: ReturnType<typeof setInterval>;
  /** The account and service address the order was made under; see `Tokens.owner`. */
  readonly owner: number;
  active: boolean;
  /** A status call is outstanding; the next tick sends none. */
  inFlight: boolean;
}

/** Counters that let only current answers act. */
interface Tokens {
  // Only the newest plan request may answer: an older one may come from another account or
  // service address than the one now in use.
  plans: number;
  // Counts the changes of the account and of the service address. An answer about an order
  // acts only while the count is still the one the order was made under, so one user's order
  // never touches another user's screen or balance.
  owner: number;
  // Only the newest order creation may answer; leaving the panel drops the one under way.
  create: number;
}

interface OrderState {
  readonly currentOrder: Signal<PaymentOrder | null>;
  readonly paymentMessage: Signal<string>;
}

/** The polling of the order being paid. */
interface OrderPolling {
  start(order: PaymentOrder): void;
  stop(): void;
  /** Stops the polling and leaves the QR card. */
  clearOrder(): void;
}

function createOrderPolling(
  host: Host,
  serverUrl: ReadonlySignal<string>,
  view: PurchaseView,
  tokens: Tokens,
  { currentOrder, paymentMessage }: OrderState,
): OrderPolling {
  let polling: Polling | null = null;

  const stop = () => {
    if (!polling) return;
    clearInterval(polling.timer);
    polling.active = false;
    polling = null;
  };

  const clearOrder = () => {
    stop();
    currentOrder.value = null;
  };

  // A payment is never lost: "paid" refreshes the balance and reports the success also when
  // the user has left the QR card meanwhile, as long as the same user is signed in.
  const onPaid = async (run: Polling, minutes: number): Promise<void> => {
    let user;
    try {
      user = (await host.invoke('desktop_session', { serverUrl: serverUrl.value })).user;
    } catch (error) {
      // The QR card stays; the user leaves it with "选择其他套餐" or "返回字幕".
      if (run.owner === tokens.owner) paymentMessage.value = errorText(error);
      return;
    }
    if (run.owner !== tokens.owner) return;
    view.user.value = user;
    // The user may have moved on to another order while the refresh ran.
    if (currentOrder.value === run.order) currentOrder.value = null;
    paymentMessage.value = paidMessage(minutes);
  };

  const poll = async (run: Polling): Promise<void> => {
    if (run.inFlight) return;
    run.inFlight = true;
    let answer;
    try {
      answer = await host.invoke('desktop_payment_status', {
        request: { serverUrl: serverUrl.value, orderId: run.order.orderId },
      });
    } catch (error) {
      if (run.active) paymentMessage.value = errorText(error);
      return;
    } finally {
      run.inFlight = false;
    }
    const status = answer.order?.status;
    if (status === 'paid') {
      if (run.owner !== tokens.owner) return;
      if (run === polling) stop();
      await onPaid(run, answer.order.speechMinutes);
    } else if (!run.active) {
      // The user left this order: only a payment still counts.
    } else if (status === 'closed' || status === 'failed') {
      clearOrder();
      paymentMessage.value = ORDER_CLOSED;
    }
  };

  return {
    start(order) {
      stop();
      const run: Polling = {
        order,
        owner: tokens.owner,
        active: true,
        inFlight: false,
        timer: setInterval(() => void poll(run), POLL_INTERVAL_MS),
      };
      polling = run;
    },
    stop,
    clearOrder,
  };
}

export function createPurchase({ host, settings, view }: PurchaseDeps): Purchase {
  const plans = signal<SpeechPlan[]>([]);
  const creatingOrder = signal(false);
  const currentOrder = signal<PaymentOrder | null>(null);
  const paymentMessage = signal('');
  const serverUrl = computed(() => settings.settings.value.serverUrl);
  const tokens: Tokens = { plans: 0, owner: 0, create: 0 };
  const orders = createOrderPolling(host, serverUrl, view, tokens, { currentOrder, paymentMessage });

  const loadPlans = async (): Promise<void> => {
    const request = ++tokens.plans;
    paymentMessage.value = '';
    try {
      const answer = await host.invoke('desktop_billing_plans', { serverUrl: serverUrl.value });
      if (request !== tokens.plans) return;
      plans.value = Array.isArray(answer.plans) ? answer.plans : [];
      const user = view.user.value;
      if (user) view.user.value = { ...user, speechMinutes: answer.speechMinutes };
    } catch (error) {
      if (request !== tokens.plans) return;
      paymentMessage.value = errorText(error);
    }
  };

  /** Another account, or none: nothing of the previous one's purchase may stay. */
  const resetForNewOwner = () => {
    tokens.owner += 1;
    tokens.plans += 1;
    tokens.create += 1;
    orders.clearOrder();
    creatingOrder.value = false;
    paymentMessage.value = '';
  };
  const stopFollowing = followOwnerAndService(view, serverUrl, tokens, { loadPlans, resetForNewOwner, orders });

  return {
    plans,
    creatingOrder,
    currentOrder,
    paymentMessage,
    async createOrder(plan) {
      if (creatingOrder.value) return;
      const request = ++tokens.create;
      creatingOrder.value = true;
      paymentMessage.value = '';
      try {
        const order = await host.invoke('desktop_create_payment', {
          request: { serverUrl: serverUrl.value, planId: plan.id },
        });
        if (request !== tokens.create) return;
        currentOrder.value = order;
        orders.start(order);
      } catch (error) {
        if (request === tokens.create) paymentMessage.value = errorText(error);
      } finally {
        if (request === tokens.create) creatingOrder.value = false;
      }
    },
    clearOrder: orders.clearOrder,
    close() {
      // An order still being created is dropped when it arrives: nobody would see its QR code.
      tokens.create += 1;
      creatingOrder.value = false;
      orders.clearOrder();
      view.paymentOpen.value = false;
    },
    dispose() {
      stopFollowing();
      orders.stop();
    },
  };
}

/**
 * The plans are loaded when the panel opens, when a user signs in while it is requested and
 * when the service address changes. Sign-out and a change of user first leave the panel at
 * the plan list, with nothing of the previous account's order, its polling or its messages.
 * An order belongs to the service it was made on: another address ends its polling.
 */
function followOwnerAndService(
  view: PurchaseView,
  serverUrl: ReadonlySignal<string>,
  tokens: Tokens,
  on: { loadPlans(): Promise<void>; resetForNewOwner(): void; orders: OrderPolling },
): () => void {
  const signedIn = computed(() => view.user.value !== null);
  const email = computed(() => view.user.value?.email);
  let ownerEmail = untracked(() => email.value);
  const stopLoading = effect(() => {
    const open = view.paymentOpen.value;
    const present = signedIn.value;
    const current = email.value;
    void serverUrl.value;
    untracked(() => {
      if (current !== ownerEmail) {
        ownerEmail = current;
        on.resetForNewOwner();
      }
      if (open && present) void on.loadPlans();
    });
  });

  let pollingUrl = untracked(() => serverUrl.value);
  const stopWatchingUrl = effect(() => {
    const url = serverUrl.value;
    if (url === pollingUrl) return;
    pollingUrl = url;
    tokens.owner += 1;
    on.orders.stop();
  });
  return () => {
    stopLoading();
    stopWatchingUrl();
  };
}
