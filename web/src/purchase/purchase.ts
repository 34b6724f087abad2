import { computed, effect, signal, untracked, type ReadonlySignal } from '@preact/signals';
import { errorText, type Host, type PaymentOrder, type SpeechPlan } from '../bridge';
import type { SettingsStore } from '../settings/settings';
import type { ViewState } from '../app/view-state';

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
  /** The panel's "返回字幕": abandons the current order and closes the panel. */
  close(): void;
  /** Tear-down of the main view. */
  dispose(): void;
}

export interface PurchaseDeps {
  host: Host;
  settings: SettingsStore;
  view: ViewState;
}

interface Polling {
  readonly order: PaymentOrder;
  readonly timer: ReturnType<typeof setInterval>;
  active: boolean;
}

export function createPurchase({ host, settings, view }: PurchaseDeps): Purchase {
  const plans = signal<SpeechPlan[]>([]);
  const creatingOrder = signal(false);
  const currentOrder = signal<PaymentOrder | null>(null);
  const paymentMessage = signal('');

  const serverUrl = computed(() => settings.settings.value.serverUrl);
  const signedIn = computed(() => view.user.value !== null);
  const email = computed(() => view.user.value?.email);

  // Only the newest plan request may answer: an older one may come from another account or
  // service address than the one now in use.
  let planRequest = 0;

  const loadPlans = async (): Promise<void> => {
    const request = ++planRequest;
    paymentMessage.value = '';
    try {
      const answer = await host.invoke('desktop_billing_plans', { serverUrl: serverUrl.value });
      if (request !== planRequest) return;
      plans.value = Array.isArray(answer.plans) ? answer.plans : [];
      const user = view.user.value;
      if (user) view.user.value = { ...user, speechMinutes: answer.speechMinutes };
    } catch (error) {
      if (request !== planRequest) return;
      paymentMessage.value = errorText(error);
    }
  };

  let polling: Polling | null = null;

  const stopPolling = () => {
    if (!polling) return;
    clearInterval(polling.timer);
    polling.active = false;
    polling = null;
  };

  const clearOrder = () => {
    stopPolling();
    currentOrder.value = null;
  };

  const onPaid = async (run: Polling, minutes: number): Promise<void> => {
    try {
      const answer = await host.invoke('desktop_session', { serverUrl: serverUrl.value });
      view.user.value = answer.user;
    } catch (error) {
      // The QR card stays; the user leaves it with "选择其他套餐" or "返回字幕".
      paymentMessage.value = errorText(error);
      return;
    }
    // The user may have moved on to another order while the refresh ran.
    if (currentOrder.value === run.order) currentOrder.value = null;
    paymentMessage.value = paidMessage(minutes);
  };

  // Polls overlap when an answer takes longer than the interval; each acts on arrival, as long
  // as its polling has not been stopped by then.
  const poll = async (run: Polling): Promise<void> => {
    let answer;
    try {
      answer = await host.invoke('desktop_payment_status', {
        request: { serverUrl: serverUrl.value, orderId: run.order.orderId },
      });
    } catch (error) {
      if (run.active) paymentMessage.value = errorText(error);
      return;
    }
    if (!run.active) return;
    const status = answer.order?.status;
    if (status === 'paid') {
      stopPolling();
      await onPaid(run, answer.order.speechMinutes);
    } else if (status === 'closed' || status === 'failed') {
      clearOrder();
      paymentMessage.value = ORDER_CLOSED;
    }
  };

  const startPolling = (order: PaymentOrder) => {
    stopPolling();
    const run: Polling = {
      order,
      active: true,
      timer: setInterval(() => void poll(run), POLL_INTERVAL_MS),
    };
    polling = run;
  };

  // The plans are loaded when the panel opens, when a user signs in while it is requested and
  // when the service address changes.
  const stopLoading = effect(() => {
    const open = view.paymentOpen.value;
    const present = signedIn.value;
    void email.value;
    void serverUrl.value;
    if (open && present) untracked(() => void loadPlans());
  });

  // An order belongs to the service it was made on: another address ends its polling.
  let pollingUrl = untracked(() => serverUrl.value);
  const stopWatchingUrl = effect(() => {
    const url = serverUrl.value;
    if (url === pollingUrl) return;
    pollingUrl = url;
    stopPolling();
  });

  return {
    plans,
    creatingOrder,
    currentOrder,
    paymentMessage,
    async createOrder(plan) {
      if (creatingOrder.value) return;
      creatingOrder.value = true;
      paymentMessage.value = '';
      try {
        const order = await host.invoke('desktop_create_payment', {
          request: { serverUrl: serverUrl.value, planId: plan.id },
        });
        currentOrder.value = order;
        startPolling(order);
      } catch (error) {
        paymentMessage.value = errorText(error);
      } finally {
        creatingOrder.value = false;
      }
    },
    clearOrder,
    close() {
      clearOrder();
      view.paymentOpen.value = false;
    },
    dispose() {
      stopLoading();
      stopWatchingUrl();
      stopPolling();
    },
  };
}
