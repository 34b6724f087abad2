import type { IncomingMessage } from "node:http";
import { HttpError, texts, type JsonObject } from "./http-util.js";
import type { ServiceOptions } from "./options.js";
import type { SpeechHub } from "./speech/hub.js";
import type { OrderRecord, Store, UserRecord } from "./store.js";

export interface Plan {
  id: string;
  name: string;
  minutes: number;
  priceYuan: number;
}

/**
 * Holds speech ticket requests back while it is closed, so a test can see how a client copes
 * with a ticket call that does not answer. Released requests go on as if never held.
 */
export class TicketGate {
  private held = false;
  private readonly waiting = new Set<() => void>();

  get closed(): boolean {
    return this.held;
  }

  close(): void {
    this.held = true;
  }

  /** Opens the gate; returns how many held requests it let go on. */
  open(): number {
    this.held = false;
    const released = this.waiting.size;
    for (const go of [...this.waiting]) go();
    this.waiting.clear();
    return released;
  }

  /** Resolves at once while open, else when the gate opens. */
  pass(): Promise<void> {
    if (!this.held) return Promise.resolve();
    return new Promise((resolve) => this.waiting.add(resolve));
  }
}

/** Everything the route handlers share. */
export interface Context {
  readonly options: ServiceOptions;
  readonly store: Store;
  readonly hub: SpeechHub;
  readonly ticketGate: TicketGate;
  plans: Plan[];
  baseUrl: string;
  log(line: string): void;
}

export type Handler = (ctx: Context, req: IncomingMessage, params: string[]) => Promise<[number, unknown]>;

export interface Route {
  method: string;
  path: RegExp;
  handler: Handler;
}

/** Finds the route for a path; 404 for unknown paths, 405 for a known path with another method. */
export function route(routes: Route[], method: string, path: string): { handler: Handler; params: string[] } {
  let pathKnown = false;
  for (const candidate of routes) {
    const match = candidate.path.exec(path);
    if (match === null) continue;
    pathKnown = true;
    if (candidate.method !== method) continue;
    let params: string[];
    try {
      params = match.slice(1).map((p) => decodeURIComponent(p));
    } catch {
      throw new HttpError(404, texts.notFound);
    }
    return { handler: candidate.handler, params };
  }
  throw new HttpError(pathKnown ? 405 : 404, pathKnown ? texts.methodNotAllowed : texts.notFound);
}

export function userJson(user: UserRecord): JsonObject {
  return { id: user.id, email: user.email, speechMinutes: user.speechMinutes };
}

export function orderJson(order: OrderRecord): JsonObject {
  return {
    orderId: order.id,
    status: order.status,
    planId: order.planId,
    planName: order.planName,
    amountYuan: order.amountYuan,
    speechMinutes: order.minutes,
    createdAt: new Date(order.createdAt).toISOString(),
    settledAt: order.settledAt === null ? null : new Date(order.settledAt).toISOString(),
  };
}
