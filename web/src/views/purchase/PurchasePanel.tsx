import type { ViewState } from '../../app/view-state';
import { formatMinutes } from '../../app/view-state';
import type { PaymentOrder, SpeechPlan } from '../../bridge';
import { formatYuan, isSuccessMessage, type Purchase } from '../../purchase/purchase';

function QrCard({ order, purchase }: { order: PaymentOrder; purchase: Purchase }) {
  return (
    <div class="payment-qr-card">
      <h2>微信扫码支付</h2>
      <p class="payment-qr-order">
        {order.planName} · ¥{formatYuan(order.amountYuan)}
      </p>
      <img class="payment-qr-image" src={order.qrCodeDataUrl} alt="微信支付二维码" />
      <p class="payment-waiting">
        <span class="payment-waiting-dot" />
        等待支付，成功后自动到账
      </p>
      <button type="button" class="ghost-button" onClick={() => purchase.clearOrder()}>
        选择其他套餐
      </button>
    </div>
  );
}

function PlanCard({ plan, purchase }: { plan: SpeechPlan; purchase: Purchase }) {
  return (
    <button
      type="button"
      class="plan-card"
      disabled={purchase.creatingOrder.value}
      onClick={() => void purchase.createOrder(plan)}
    >
      <span class="plan-name">{plan.name}</span>
      <span class="plan-minutes">
        {String(plan.minutes)}
        <small> 分钟</small>
      </span>
      <span class="plan-price">¥{formatYuan(plan.priceYuan)}</span>
      <span class="plan-buy">立即购买</span>
    </button>
  );
}

/** Balance, plans and the QR code of the order being paid. */
export function PurchasePanel({ view, purchase }: { view: ViewState; purchase: Purchase }) {
  const user = view.user.value;
  const order = purchase.currentOrder.value;
  const plans = purchase.plans.value;
  const message = purchase.paymentMessage.value;
  return (
    <section class="payment-panel">
      <div class="payment-heading">
        <div>
          <span class="payment-balance-label">账户时长</span>
          <strong class="payment-balance">{user ? formatMinutes(user) : '0'} 分钟</strong>
        </div>
        <button type="button" class="ghost-button" onClick={() => purchase.close()}>
          返回字幕
        </button>
      </div>
      {order ? (
        <QrCard order={order} purchase={purchase} />
      ) : (
        <>
          <div class="plan-grid">
            {plans.map((plan) => (
              <PlanCard key={plan.id} plan={plan} purchase={purchase} />
            ))}
          </div>
          {plans.length === 0 && message === '' && <p class="plan-loading">正在加载套餐…</p>}
        </>
      )}
      {message !== '' && (
        <p class={`payment-message ${isSuccessMessage(message) ? 'payment-success' : 'login-error'}`}>
          {message}
        </p>
      )}
    </section>
  );
}
