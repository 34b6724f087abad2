import type { ViewState } from '../../app/view-state';
import { formatMinutes } from '../../app/view-state';

/** The purchase panel's frame: the balance and the way back. Plans and payment follow later. */
export function PurchasePanel({ view }: { view: ViewState }) {
  const user = view.user.value;
  return (
    <section class="payment-panel">
      <div class="payment-heading">
        <div>
          <span class="payment-balance-label">账户时长</span>
          <strong class="payment-balance">{user ? formatMinutes(user) : '0'} 分钟</strong>
        </div>
        <button
          type="button"
          class="ghost-button"
          onClick={() => {
            view.paymentOpen.value = false;
          }}
        >
          返回字幕
        </button>
      </div>
    </section>
  );
}
