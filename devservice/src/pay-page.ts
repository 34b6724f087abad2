import type { OrderRecord } from "./store.js";

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const STATUS_TEXT: Record<OrderRecord["status"], string> = {
  pending: "等待支付",
  paid: "支付成功",
  closed: "订单已关闭",
  failed: "支付失败",
};

/** The local page that the order's QR code points to: a stand-in for the payment provider. */
export function payPage(order: OrderRecord | undefined, notice = ""): string {
  const body = order === undefined
    ? `<p>订单不存在</p>`
    : `<p class="plan">${escapeHtml(order.planName)} · ¥${order.amountYuan.toFixed(2)}</p>
<p>${order.minutes} 分钟</p>
<p class="status" data-status="${order.status}">${STATUS_TEXT[order.status]}</p>
${order.status === "pending"
    ? `<form method="post" action="/pay/${encodeURIComponent(order.id)}/confirm"><button type="submit" id="confirm">确认支付</button></form>
<form method="post" action="/pay/${encodeURIComponent(order.id)}/fail"><button type="submit" id="fail">模拟支付失败</button></form>`
    : ""}`;
  return `<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>模拟支付</title>
<style>
body { font-family: sans-serif; max-width: 420px; margin: 48px auto; text-align: center; color: #173c29; }
.plan { font-size: 22px; font-weight: 700; }
.status { font-size: 18px; }
button { font-size: 16px; padding: 10px 28px; margin: 6px; border-radius: 8px; border: 1px solid #1ab568; background: #e5f7ed; }
.note { color: #718579; font-size: 12px; }
</style>
</head>
<body>
<h1>模拟支付</h1>
${notice === "" ? "" : `<p class="notice">${escapeHtml(notice)}</p>`}
${body}
<p class="note">本页面由本地开发服务提供，不会产生任何真实付款。</p>
</body>
</html>
`;
}
