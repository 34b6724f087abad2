import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import QRCode from "qrcode";
import { TicketGate, orderJson, route, userJson, type Context, type Plan, type Route } from "./context.js";
import { BALANCE_TEXTS, SPEECH_PATH } from "../../contract/speech.js";
import { control } from "./control.js";
import {
  HttpError, bearerToken, isAllowedOrigin, readJsonObject, sendHtml, sendJson, stringFields, texts,
} from "./http-util.js";
import type { ServiceOptions } from "./options.js";
import { burnPasswordCheck, hashPassword, verifyPassword } from "./passwords.js";
import { payPage } from "./pay-page.js";
import { LANGUAGES, type Language } from "./speech/demo.js";
import { SpeechHub } from "./speech/hub.js";
import { Store, type OrderRecord, type UserRecord } from "./store.js";

export const apiTexts = {
  credentialsNotStrings: "邮箱和密码必须是字符串",
  badEmail: "邮箱格式不正确",
  shortPassword: "密码至少需要 8 位",
  emailTaken: "该邮箱已注册",
  wrongCredentials: "邮箱或密码错误",
  unauthenticated: "未登录或登录已失效",
  planIdNotString: "套餐编号必须是字符串",
  unknownPlan: "套餐不存在",
  unknownOrder: "订单不存在",
  badLanguage: "不支持的语言",
  noBalance: BALANCE_TEXTS.atTicket,
} as const;

export const DEFAULT_PLANS: readonly Plan[] = [
  { id: "trial", name: "体验包", minutes: 60, priceYuan: 9.9 },
  { id: "standard", name: "标准包", minutes: 300, priceYuan: 39 },
  { id: "pro", name: "专业包", minutes: 1200, priceYuan: 129 },
];

/** Options of the order's QR image; a test renders the same URL with them to compare. */
export const QR_OPTIONS = { errorCorrectionLevel: "M", margin: 2, width: 256 } as const;

export interface DevService {
  readonly url: string;
  readonly port: number;
  close(): Promise<void>;
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+$/;

export function payUrl(ctx: Context, order: OrderRecord): string {
  return `${ctx.baseUrl}/pay/${encodeURIComponent(order.id)}`;
}

function authenticate(ctx: Context, req: IncomingMessage): UserRecord {
  const token = bearerToken(req);
  const user = token === null ? undefined : ctx.store.userForToken(token);
  if (user === undefined) throw new HttpError(401, apiTexts.unauthenticated);
  return user;
}

function language(value: unknown): Language {
  if (typeof value !== "string" || !(LANGUAGES as readonly string[]).includes(value)) {
    throw new HttpError(400, apiTexts.badLanguage);
  }
  return value as Language;
}

const apiRoutes: Route[] = [
  {
    method: "POST",
    path: /^\/api\/desktop\/auth\/register$/,
    handler: async (ctx, req) => {
      const { email, password } = stringFields(await readJsonObject(req), ["email", "password"], apiTexts.credentialsNotStrings);
      const trimmed = email.trim();
      if (!EMAIL_PATTERN.test(trimmed) || trimmed.length > 254) throw new HttpError(400, apiTexts.badEmail);
      if ([...password].length < 8) throw new HttpError(400, apiTexts.shortPassword);
      if (ctx.store.userByEmail(trimmed) !== undefined) throw new HttpError(409, apiTexts.emailTaken);
      const hash = await hashPassword(password);
      // Another registration of the same address may have finished while the hash was computed.
      const user = ctx.store.createUser(trimmed, hash, ctx.options.freeMinutes);
      if (user === undefined) throw new HttpError(409, apiTexts.emailTaken);
      ctx.log(`registered ${user.email} (${user.id}) with ${user.speechMinutes} free minutes`);
      return [200, { token: ctx.store.issueToken(user), user: userJson(user) }];
    },
  },
  {
    method: "POST",
    path: /^\/api\/desktop\/auth\/login$/,
    handler: async (ctx, req) => {
      const { email, password } = stringFields(await readJsonObject(req), ["email", "password"], apiTexts.credentialsNotStrings);
      const user = ctx.store.userByEmail(email);
      if (user === undefined) {
        await burnPasswordCheck(password);
        throw new HttpError(401, apiTexts.wrongCredentials);
      }
      if (!(await verifyPassword(password, user.passwordHash))) throw new HttpError(401, apiTexts.wrongCredentials);
      ctx.log(`signed in ${user.email}`);
      return [200, { token: ctx.store.issueToken(user), user: userJson(user) }];
    },
  },
  {
    method: "GET",
    path: /^\/api\/desktop\/auth\/me$/,
    handler: async (ctx, req) => [200, { user: userJson(authenticate(ctx, req)) }],
  },
  {
    method: "POST",
    path: /^\/api\/desktop\/auth\/logout$/,
    handler: async (ctx, req) => {
      const user = authenticate(ctx, req);
      ctx.store.revokeToken(bearerToken(req)!);
      ctx.log(`signed out ${user.email}`);
      return [200, { ok: true }];
    },
  },
  {
    method: "GET",
    path: /^\/api\/user\/billing\/speech-plans$/,
    handler: async (ctx, req) => {
      const user = authenticate(ctx, req);
      return [200, { plans: ctx.plans, speechMinutes: user.speechMinutes }];
    },
  },
  {
    method: "POST",
    path: /^\/api\/user\/billing\/wechat\/create$/,
    handler: async (ctx, req) => {
      const user = authenticate(ctx, req);
      const { planId } = stringFields(await readJsonObject(req), ["planId"], apiTexts.planIdNotString);
      const plan = ctx.plans.find((p) => p.id === planId);
      if (plan === undefined) throw new HttpError(400, apiTexts.unknownPlan);
      const now = Date.now();
      const order = ctx.store.createOrder({
        userId: user.id,
        planId: plan.id,
        planName: plan.name,
        minutes: plan.minutes,
        amountYuan: plan.priceYuan,
        createdAt: now,
        closesAt: now + ctx.options.orderCloseMs,
        autoPayAt: ctx.options.autoPayMs === null ? null : now + ctx.options.autoPayMs,
      });
      const url = payUrl(ctx, order);
      ctx.log(`order ${order.id} created for ${user.email}: ${plan.name}, ${plan.minutes} minutes, ¥${plan.priceYuan}`);
      return [200, {
        orderId: order.id,
        planName: order.planName,
        amountYuan: order.amountYuan,
        qrCodeDataUrl: await QRCode.toDataURL(url, QR_OPTIONS),
        payUrl: url,
        expiresAt: new Date(order.closesAt).toISOString(),
      }];
    },
  },
  {
    method: "GET",
    path: /^\/api\/user\/billing\/wechat\/orders\/([^/]+)$/,
    handler: async (ctx, req, [id]) => {
      const user = authenticate(ctx, req);
      const order = ctx.store.order(id!);
      if (order === undefined || order.userId !== user.id) throw new HttpError(404, apiTexts.unknownOrder);
      return [200, { order: orderJson(order) }];
    },
  },
  {
    method: "POST",
    path: /^\/api\/desktop\/speech\/session$/,
    handler: async (ctx, req) => {
      const user = authenticate(ctx, req);
      const body = await readJsonObject(req);
      const source = language(body["sourceLanguage"]);
      const target = language(body["targetLanguage"]);
      if (ctx.ticketGate.closed) ctx.log(`speech ticket request of ${user.email} held`);
      await ctx.ticketGate.pass();
      if (user.speechMinutes < 1) throw new HttpError(402, apiTexts.noBalance);
      ctx.log(`speech ticket issued to ${user.email} (${source}->${target})`);
      return [200, { ...ctx.hub.issueTicket(user, source, target), sourceLanguage: source, targetLanguage: target }];
    },
  },
];

function corsHeaders(origin: string | undefined): Record<string, string> {
  if (origin === undefined || !isAllowedOrigin(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
    "Access-Control-Allow-Headers": "Authorization, Content-Type",
    "Access-Control-Max-Age": "600",
    Vary: "Origin",
  };
}

async function payRoute(ctx: Context, req: IncomingMessage, res: ServerResponse, path: string): Promise<void> {
  const match = /^\/pay\/([^/]+)(?:\/(confirm|fail))?$/.exec(path);
  if (match === null) throw new HttpError(404, texts.notFound);
  let id: string;
  try {
    id = decodeURIComponent(match[1]!);
  } catch {
    throw new HttpError(404, texts.notFound);
  }
  const order = ctx.store.order(id);
  const action = match[2];
  if (action === undefined) {
    if (req.method !== "GET") throw new HttpError(405, texts.methodNotAllowed);
    sendHtml(res, order === undefined ? 404 : 200, payPage(order));
    return;
  }
  if (req.method !== "POST") throw new HttpError(405, texts.methodNotAllowed);
  req.resume();
  if (order === undefined) {
    sendHtml(res, 404, payPage(undefined));
    return;
  }
  const status = action === "confirm" ? "paid" : "failed";
  const changed = ctx.store.settleOrder(order, status);
  if (changed) ctx.log(`order ${order.id} ${status} on the payment page`);
  sendHtml(res, changed ? 200 : 409, payPage(order, changed ? "" : "订单已不在等待支付状态"));
}

export async function startDevService(options: ServiceOptions, out: (line: string) => void): Promise<DevService> {
  const store = new Store(options.stateFile);
  const log = (line: string): void => out(`${new Date().toISOString()} ${line}`);
  const ctx: Context = {
    options,
    store,
    hub: new SpeechHub(store, options.scripted ? "scripted" : "demo", options.ticketTtlMs, options.rmsThreshold, log),
    ticketGate: new TicketGate(),
    plans: DEFAULT_PLANS.map((plan) => ({ ...plan })),
    baseUrl: "",
    log,
  };

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const started = Date.now();
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname;
    const cors = path.startsWith("/api/") ? corsHeaders(req.headers.origin) : {};
    res.on("finish", () => log(`${req.method} ${path} ${res.statusCode} ${Date.now() - started}ms`));
    try {
      for (const order of store.settleDueOrders()) {
        log(`order ${order.id} ${order.status === "paid" ? "paid automatically" : `became ${order.status}`}`);
      }
      if (path.startsWith("/api/")) {
        if (req.method === "OPTIONS") {
          if (Object.keys(cors).length === 0) throw new HttpError(403, texts.forbiddenOrigin);
          res.writeHead(204, cors);
          res.end();
          return;
        }
        const { handler, params } = route(apiRoutes, req.method ?? "", path);
        const [status, body] = await handler(ctx, req, params);
        sendJson(res, status, body, cors);
      } else if (path.startsWith("/control/") && options.control) {
        await control(ctx, req, res, path);
      } else if (path.startsWith("/pay/")) {
        await payRoute(ctx, req, res, path);
      } else if (path === "/" && req.method === "GET") {
        sendJson(res, 200, { service: "parlivo devservice", mode: options.scripted ? "scripted" : "demo" });
      } else {
        throw new HttpError(404, texts.notFound);
      }
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (error instanceof HttpError) {
        sendJson(res, error.status, { error: error.message }, error.closeConnection ? { ...cors, Connection: "close" } : cors);
      } else {
        log(`internal error on ${req.method} ${path}: ${(error as Error).stack ?? String(error)}`);
        sendJson(res, 500, { error: texts.internal }, cors);
      }
    }
  }

  const server = createServer((req, res) => void handle(req, res));
  server.on("clientError", (_error, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    else socket.destroy();
  });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const origin = req.headers.origin;
    let refusal: string | null = null;
    if (url.pathname !== SPEECH_PATH) refusal = "404 Not Found";
    else if (origin !== undefined && !isAllowedOrigin(origin)) refusal = "403 Forbidden";
    else if (ctx.hub.takeRefusal()) refusal = "503 Service Unavailable";
    if (refusal !== null) {
      log(`WS ${url.pathname} refused: ${refusal}`);
      socket.end(`HTTP/1.1 ${refusal}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    ctx.hub.handleUpgrade(req, socket, head, url.searchParams.get("ticket"));
  });

  // Demo accounts exist before the first request can arrive; their log lines follow the address line.
  const notes: string[] = [];
  for (const account of options.demoAccounts) {
    if (store.userByEmail(account.email) !== undefined) {
      notes.push(`demo account ${account.email} already exists`);
      continue;
    }
    const user = store.createUser(account.email, await hashPassword(account.password), options.demoMinutes);
    if (user !== undefined) notes.push(`demo account ${user.email} created with ${user.speechMinutes} minutes`);
  }

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  ctx.baseUrl = `http://127.0.0.1:${port}`;
  out(`devservice listening on ${ctx.baseUrl}`);
  log(`speech mode ${options.scripted ? "scripted" : "demo"}; control interface ${options.control ? "on" : "off"}`);
  log(options.stateFile === null ? "state kept in memory" : `state file ${options.stateFile} (${store.userCount} accounts)`);
  for (const note of notes) log(note);
  return {
    url: ctx.baseUrl,
    port,
    close: () => new Promise<void>((done) => {
      ctx.hub.close();
      server.close(() => done());
      server.closeAllConnections();
    }),
  };
}
