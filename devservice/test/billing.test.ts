import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import QRCode from "qrcode";
import { QR_OPTIONS } from "../src/server.js";
import { eventually, register, request, sleep, startService, type RunningService } from "./helpers.js";

async function balance(base: string, token: string): Promise<number> {
  return (await request(base, "GET", "/api/desktop/auth/me", { token })).body.user.speechMinutes;
}

async function orderStatus(base: string, token: string, orderId: string) {
  return request(base, "GET", `/api/user/billing/wechat/orders/${encodeURIComponent(orderId)}`, { token });
}

async function createOrder(base: string, token: string, planId = "trial") {
  const reply = await request(base, "POST", "/api/user/billing/wechat/create", { token, body: { planId } });
  assert.equal(reply.status, 200, reply.text);
  return reply.body as { orderId: string; planName: string; amountYuan: number; qrCodeDataUrl: string; payUrl: string };
}

describe("plans and orders", () => {
  let service: RunningService;
  before(async () => {
    service = await startService(["--control", "--free-minutes", "5"]);
  });
  after(async () => {
    await service.stop();
  });

  it("lists plans with string ids together with the balance", async () => {
    const { token } = await register(service.url);
    const reply = await request(service.url, "GET", "/api/user/billing/speech-plans", { token });
    assert.equal(reply.status, 200);
    assert.equal(reply.body.speechMinutes, 5);
    assert.ok(reply.body.plans.length > 0);
    for (const plan of reply.body.plans) {
      assert.deepEqual(Object.keys(plan).sort(), ["id", "minutes", "name", "priceYuan"]);
      assert.equal(typeof plan.id, "string");
      assert.equal(typeof plan.name, "string");
      assert.ok(Number.isInteger(plan.minutes) && plan.minutes > 0);
      assert.equal(typeof plan.priceYuan, "number");
    }
  });

  it("creates an order whose QR code is a PNG of the local payment page", async () => {
    const { token } = await register(service.url);
    const plans = (await request(service.url, "GET", "/api/user/billing/speech-plans", { token })).body.plans;
    const plan = plans[1];
    const order = await createOrder(service.url, token, plan.id);
    assert.equal(typeof order.orderId, "string");
    assert.equal(order.planName, plan.name);
    assert.equal(order.amountYuan, plan.priceYuan);
    assert.equal(order.payUrl, `${service.url}/pay/${order.orderId}`);

    const match = /^data:image\/png;base64,([A-Za-z0-9+/=]+)$/.exec(order.qrCodeDataUrl);
    assert.ok(match, "a PNG data URL");
    const png = Buffer.from(match[1]!, "base64");
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.readUInt32BE(16) >= 100, "image at least 100 px wide");
    assert.equal(order.qrCodeDataUrl, await QRCode.toDataURL(order.payUrl, QR_OPTIONS), "the code encodes the payment page");

    const page = await request(service.url, "GET", new URL(order.payUrl).pathname);
    assert.equal(page.status, 200);
    assert.match(page.headers.get("content-type") ?? "", /^text\/html/);
    assert.ok(page.text.includes(plan.name) && page.text.includes(plan.priceYuan.toFixed(2)));

    const status = await orderStatus(service.url, token, order.orderId);
    assert.equal(status.status, 200);
    assert.equal(status.body.order.status, "pending");
    assert.equal(status.body.order.speechMinutes, plan.minutes);
  });

  it("refuses unknown plans, other users' orders and requests without a token", async () => {
    const { token } = await register(service.url);
    const stranger = await register(service.url);
    const order = await createOrder(service.url, token);

    const cases: [string, Promise<{ status: number; body: any }>, number, string][] = [
      ["unknown plan", request(service.url, "POST", "/api/user/billing/wechat/create", { token, body: { planId: "nope" } }), 400, "套餐不存在"],
      ["numeric plan id", request(service.url, "POST", "/api/user/billing/wechat/create", { token, body: { planId: 1 } }), 400, "套餐编号必须是字符串"],
      ["another user's order", orderStatus(service.url, stranger.token, order.orderId), 404, "订单不存在"],
      ["unknown order", orderStatus(service.url, token, "ord_0000"), 404, "订单不存在"],
      ["id with a slash and a query", orderStatus(service.url, token, `${order.orderId}/x?y#z`), 404, "订单不存在"],
      ["plans without a token", request(service.url, "GET", "/api/user/billing/speech-plans"), 401, "未登录或登录已失效"],
      ["order without a token", request(service.url, "POST", "/api/user/billing/wechat/create", { body: { planId: "trial" } }), 401, "未登录或登录已失效"],
      ["status without a token", orderStatus(service.url, "", order.orderId), 401, "未登录或登录已失效"],
    ];
    for (const [name, pending, status, error] of cases) {
      const reply = await pending;
      assert.equal(reply.status, status, name);
      assert.deepEqual(reply.body, { error }, name);
    }
  });

  it("credits a payment on the payment page exactly once", async () => {
    const { token } = await register(service.url);
    const order = await createOrder(service.url, token, "trial");
    const path = new URL(order.payUrl).pathname;
    const confirms = await Promise.all([1, 2, 3].map(() => request(service.url, "POST", `${path}/confirm`)));
    assert.deepEqual(confirms.map((r) => r.status).sort(), [200, 409, 409]);
    assert.equal((await request(service.url, "POST", `/control/orders/${order.orderId}/pay`)).status, 409);

    const status = await orderStatus(service.url, token, order.orderId);
    assert.equal(status.body.order.status, "paid");
    assert.equal(await balance(service.url, token), 5 + 60);
    assert.doesNotMatch((await request(service.url, "GET", path)).text, /确认支付/, "no pay button on a paid order");
  });

  it("settles orders by control calls", async () => {
    const { token } = await register(service.url);
    for (const [action, status] of [["pay", "paid"], ["fail", "failed"], ["close", "closed"]] as const) {
      const order = await createOrder(service.url, token, "standard");
      const reply = await request(service.url, "POST", `/control/orders/${order.orderId}/${action}`);
      assert.equal(reply.status, 200, action);
      assert.equal(reply.body.order.status, status);
      assert.equal((await orderStatus(service.url, token, order.orderId)).body.order.status, status);
    }
    assert.equal(await balance(service.url, token), 5 + 300, "only the paid order credits");

    const listed = await request(service.url, "GET", "/control/orders");
    assert.ok(listed.body.orders.some((o: any) => o.status === "failed" && typeof o.email === "string"));
  });

  it("serves a plan list set by a control call, also an empty one", async () => {
    const { token } = await register(service.url);
    const custom = [{ id: "p-9.9", name: "小包", minutes: 120, priceYuan: 9.9 }];
    assert.equal((await request(service.url, "POST", "/control/plans", { body: { plans: custom } })).status, 200);
    assert.deepEqual((await request(service.url, "GET", "/api/user/billing/speech-plans", { token })).body.plans, custom);
    assert.equal((await request(service.url, "POST", "/control/plans", { body: { plans: [{ id: 1 }] } })).status, 400);
    assert.equal((await request(service.url, "POST", "/control/plans", { body: { plans: [] } })).status, 200);
    assert.deepEqual((await request(service.url, "GET", "/api/user/billing/speech-plans", { token })).body.plans, []);
  });
});

describe("automatic payment and closing", () => {
  it("pays after the delay, crediting once under concurrent polls", async () => {
    const service = await startService(["--auto-pay-ms", "800", "--free-minutes", "0"]);
    try {
      const { token } = await register(service.url);
      const order = await createOrder(service.url, token, "pro");
      assert.equal((await orderStatus(service.url, token, order.orderId)).body.order.status, "pending");
      const seen = new Set<string>();
      const deadline = Date.now() + 2000;
      while (Date.now() < deadline) {
        const replies = await Promise.all(Array.from({ length: 8 }, () => orderStatus(service.url, token, order.orderId)));
        for (const reply of replies) seen.add(reply.body.order.status);
        await sleep(20);
      }
      assert.deepEqual([...seen].sort(), ["paid", "pending"]);
      assert.equal(await balance(service.url, token), 1200);
    } finally {
      await service.stop();
    }
  });

  it("closes unpaid orders after the close time and then refuses to pay them", async () => {
    const service = await startService(["--order-close-ms", "300", "--control"]);
    try {
      const { token } = await register(service.url);
      const order = await createOrder(service.url, token);
      await eventually(() => orderStatus(service.url, token, order.orderId), (r) => r.body.order.status === "closed");
      const path = new URL(order.payUrl).pathname;
      assert.equal((await request(service.url, "POST", `${path}/confirm`)).status, 409);
      assert.equal((await request(service.url, "POST", `/control/orders/${order.orderId}/pay`)).status, 409);
      assert.equal((await orderStatus(service.url, token, order.orderId)).body.order.status, "closed");
      assert.equal(await balance(service.url, token), 10);
    } finally {
      await service.stop();
    }
  });
});
