import type { IncomingMessage, ServerResponse } from "node:http";
import { orderJson, route, userJson, type Context, type Plan, type Route } from "./context.js";
import { HttpError, isLoopback, readJsonObject, sendJson, type JsonObject } from "./http-util.js";
import { ScriptError, parseScript, parseSteps } from "./speech/script.js";
import type { OrderRecord, UserRecord } from "./store.js";

// The control interface is for tests and developers, so its refusals are in English.

function account(ctx: Context, body: JsonObject): UserRecord {
  const email = body["email"];
  if (typeof email !== "string") throw new HttpError(400, "email must be a string");
  const user = ctx.store.userByEmail(email);
  if (user === undefined) throw new HttpError(404, `no account ${email}`);
  return user;
}

function order(ctx: Context, id: string): OrderRecord {
  const found = ctx.store.order(id);
  if (found === undefined) throw new HttpError(404, `no order ${id}`);
  return found;
}

function session(ctx: Context, id: string) {
  const found = ctx.hub.session(id);
  if (found === undefined) throw new HttpError(404, `no speech session ${id}`);
  return found;
}

function plans(value: unknown): Plan[] {
  if (!Array.isArray(value)) throw new HttpError(400, "plans must be a list");
  return value.map((item: unknown, index) => {
    const plan = item as Record<string, unknown>;
    if (typeof plan !== "object" || plan === null ||
        typeof plan["id"] !== "string" || typeof plan["name"] !== "string" ||
        typeof plan["minutes"] !== "number" || !Number.isSafeInteger(plan["minutes"]) || plan["minutes"] < 0 ||
        typeof plan["priceYuan"] !== "number" || !Number.isFinite(plan["priceYuan"]) || plan["priceYuan"] < 0) {
      throw new HttpError(400, `plans[${index}] needs id (string), name (string), minutes (integer >= 0), priceYuan (number >= 0)`);
    }
    return { id: plan["id"], name: plan["name"], minutes: plan["minutes"], priceYuan: plan["priceYuan"] };
  });
}

function settle(status: "paid" | "failed" | "closed") {
  return async (ctx: Context, _req: IncomingMessage, [id]: string[]): Promise<[number, unknown]> => {
    const found = order(ctx, id!);
    if (!ctx.store.settleOrder(found, status)) {
      throw new HttpError(409, `order ${found.id} is already ${found.status}`);
    }
    ctx.log(`order ${found.id} ${status} by control call`);
    return [200, { order: orderJson(found) }];
  };
}

async function scriptBody(req: IncomingMessage) {
  const body = await readJsonObject(req);
  try {
    return parseScript(body);
  } catch (error) {
    if (error instanceof ScriptError) throw new HttpError(400, error.message);
    throw error;
  }
}

const routes: Route[] = [
  {
    method: "GET",
    path: /^\/control\/accounts$/,
    handler: async (ctx) => [200, {
      accounts: ctx.store.allUsers().map((user) => ({ ...userJson(user), activeTokens: ctx.store.tokenCount(user) })),
    }],
  },
  {
    method: "POST",
    path: /^\/control\/accounts\/balance$/,
    handler: async (ctx, req) => {
      const body = await readJsonObject(req);
      const user = account(ctx, body);
      const minutes = body["speechMinutes"];
      if (typeof minutes !== "number" || !Number.isSafeInteger(minutes) || minutes < 0) {
        throw new HttpError(400, "speechMinutes must be an integer >= 0");
      }
      ctx.store.setBalance(user, minutes);
      ctx.log(`balance of ${user.email} set to ${minutes} by control call`);
      return [200, { user: userJson(user) }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/accounts\/revoke-tokens$/,
    handler: async (ctx, req) => {
      const user = account(ctx, await readJsonObject(req));
      const revoked = ctx.store.revokeTokensOf(user);
      ctx.log(`revoked ${revoked} sign-ins of ${user.email} by control call`);
      return [200, { revoked }];
    },
  },
  {
    method: "GET",
    path: /^\/control\/orders$/,
    handler: async (ctx) => [200, {
      orders: ctx.store.allOrders().map((o) => ({ ...orderJson(o), email: ctx.store.user(o.userId)?.email ?? null })),
    }],
  },
  { method: "POST", path: /^\/control\/orders\/([^/]+)\/pay$/, handler: settle("paid") },
  { method: "POST", path: /^\/control\/orders\/([^/]+)\/fail$/, handler: settle("failed") },
  { method: "POST", path: /^\/control\/orders\/([^/]+)\/close$/, handler: settle("closed") },
  {
    method: "GET",
    path: /^\/control\/plans$/,
    handler: async (ctx) => [200, { plans: ctx.plans }],
  },
  {
    method: "POST",
    path: /^\/control\/plans$/,
    handler: async (ctx, req) => {
      ctx.plans = plans((await readJsonObject(req))["plans"]);
      ctx.log(`plan list replaced by control call (${ctx.plans.length} plans)`);
      return [200, { plans: ctx.plans }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/speech\/scripts$/,
    handler: async (ctx, req) => {
      const queued = ctx.hub.queueScript(await scriptBody(req));
      return [200, { queued }];
    },
  },
  {
    method: "DELETE",
    path: /^\/control\/speech\/scripts$/,
    handler: async (ctx) => {
      ctx.hub.clearScripts();
      return [200, { queued: 0 }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/speech\/tickets\/hold$/,
    handler: async (ctx, req) => {
      req.resume();
      ctx.ticketGate.close();
      ctx.log("speech ticket requests held by control call");
      return [200, { held: true }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/speech\/tickets\/release$/,
    handler: async (ctx, req) => {
      req.resume();
      const released = ctx.ticketGate.open();
      ctx.log(`speech ticket requests released by control call (${released} waiting)`);
      return [200, { released }];
    },
  },
  {
    method: "GET",
    path: /^\/control\/speech\/sessions$/,
    handler: async (ctx) => [200, {
      sessions: ctx.hub.snapshots(), queuedScripts: ctx.hub.queuedScripts, refusingConnections: ctx.hub.refusalsLeft,
    }],
  },
  {
    method: "GET",
    path: /^\/control\/speech\/sessions\/([^/]+)$/,
    handler: async (ctx, _req, [id]) => [200, { session: session(ctx, id!).snapshot() }],
  },
  {
    method: "POST",
    path: /^\/control\/speech\/sessions\/([^/]+)\/drop$/,
    handler: async (ctx, req, [id]) => {
      req.resume();
      const target = session(ctx, id!);
      if (!target.isOpen()) throw new HttpError(409, `speech session ${target.id} is not open`);
      ctx.log(`speech session ${target.id} dropped by control call`);
      target.drop();
      return [200, { session: target.id, dropped: true }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/speech\/connections\/refuse$/,
    handler: async (ctx, req) => {
      const count = (await readJsonObject(req))["count"];
      if (typeof count !== "number" || !Number.isSafeInteger(count) || count < 0) {
        throw new HttpError(400, "count must be an integer >= 0");
      }
      ctx.hub.refuseConnections(count);
      ctx.log(`the next ${count} speech connections will be refused (control call)`);
      return [200, { refusing: count }];
    },
  },
  {
    method: "POST",
    path: /^\/control\/speech\/sessions\/([^/]+)\/steps$/,
    handler: async (ctx, req, [id]) => {
      const target = session(ctx, id!);
      let steps;
      try {
        steps = parseSteps((await readJsonObject(req))["steps"], "steps");
      } catch (error) {
        if (error instanceof ScriptError) throw new HttpError(400, error.message);
        throw error;
      }
      target.appendSteps(steps);
      return [200, { session: target.id, appended: steps.length }];
    },
  },
];

export async function control(ctx: Context, req: IncomingMessage, res: ServerResponse, path: string): Promise<void> {
  if (!isLoopback(req.socket.remoteAddress)) throw new HttpError(403, "the control interface answers loopback clients only");
  const { handler, params } = route(routes, req.method ?? "", path);
  const [status, body] = await handler(ctx, req, params);
  sendJson(res, status, body);
}
