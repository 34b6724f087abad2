import type { IncomingMessage, ServerResponse } from "node:http";

export const MAX_BODY_BYTES = 64 * 1024;

export const texts = {
  badJson: "请求内容不是有效的 JSON",
  notAnObject: "请求内容必须是 JSON 对象",
  tooLarge: "请求内容过大",
  notFound: "接口不存在",
  methodNotAllowed: "不支持的请求方法",
  internal: "服务内部错误",
  forbiddenOrigin: "不允许的来源",
} as const;

/** A refusal that becomes a JSON reply `{ error }` with this status. */
export class HttpError extends Error {
  constructor(readonly status: number, message: string, readonly closeConnection = false) {
    super(message);
  }
}

export type JsonObject = Record<string, unknown>;

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    ...headers,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    "Cache-Control": "no-store",
  });
  res.end(text);
}

export function sendHtml(res: ServerResponse, status: number, html: string): void {
  res.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Content-Length": Buffer.byteLength(html),
    "Cache-Control": "no-store",
  });
  res.end(html);
}

/** Reads the body as one JSON object of at most MAX_BODY_BYTES. */
export async function readJsonObject(req: IncomingMessage): Promise<JsonObject> {
  const declared = Number(req.headers["content-length"] ?? "0");
  if (declared > MAX_BODY_BYTES) throw new HttpError(400, texts.tooLarge, true);
  const chunks: Buffer[] = [];
  let total = 0;
  for await (const chunk of req as AsyncIterable<Buffer>) {
    total += chunk.length;
    if (total > MAX_BODY_BYTES) throw new HttpError(400, texts.tooLarge, true);
    chunks.push(chunk);
  }
  let value: unknown;
  try {
    value = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    throw new HttpError(400, texts.badJson);
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new HttpError(400, texts.notAnObject);
  }
  return value as JsonObject;
}

/** The members of `body` named in `names`, all of which must be strings. */
export function stringFields<K extends string>(body: JsonObject, names: readonly K[], message: string): Record<K, string> {
  const result = {} as Record<K, string>;
  for (const name of names) {
    const value = body[name];
    if (typeof value !== "string") throw new HttpError(400, message);
    result[name] = value;
  }
  return result;
}

const FIXED_ORIGINS = new Set(["parlivo://app", "https://parlivo.localhost"]);

/** The app's own page origins, and local http origins for browser tests of the built page. */
export function isAllowedOrigin(origin: string): boolean {
  if (FIXED_ORIGINS.has(origin)) return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

export function isLoopback(address: string | undefined): boolean {
  return address === "127.0.0.1" || address === "::1" || address === "::ffff:127.0.0.1";
}

export function bearerToken(req: IncomingMessage): string | null {
  const header = req.headers.authorization;
  if (header === undefined) return null;
  const match = /^Bearer (.+)$/.exec(header);
  return match ? match[1]! : null;
}
