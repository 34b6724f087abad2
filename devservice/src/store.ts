import { createHash, randomBytes } from "node:crypto";
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from "node:fs";

export type OrderStatus = "pending" | "paid" | "closed" | "failed";

export interface UserRecord {
  id: string;
  email: string;
  passwordHash: string;
  speechMinutes: number;
  createdAt: number;
}

/** A sign-in. Only the SHA-256 of the token is kept, in memory and in the state file. */
export interface SessionRecord {
  tokenHash: string;
  userId: string;
  createdAt: number;
}

export interface OrderRecord {
  id: string;
  userId: string;
  planId: string;
  planName: string;
  minutes: number;
  amountYuan: number;
  status: OrderStatus;
  createdAt: number;
  closesAt: number;
  autoPayAt: number | null;
  settledAt: number | null;
}

interface StateFile {
  version: 1;
  users: UserRecord[];
  sessions: SessionRecord[];
  orders: OrderRecord[];
}

export class StateFileError extends Error {}

export function emailKey(email: string): string {
  return email.trim().toLowerCase();
}

function tokenHash(token: string): string {
  return createHash("sha256").update(token, "utf8").digest("hex");
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function checkState(value: unknown): StateFile {
  const fail = (what: string): never => {
    throw new StateFileError(`unexpected content: ${what}`);
  };
  if (!isRecord(value) || value["version"] !== 1) fail("no version 1 object");
  const state = value as Record<string, unknown>;
  for (const key of ["users", "sessions", "orders"]) {
    if (!Array.isArray(state[key])) fail(`"${key}" is not a list`);
  }
  for (const user of state["users"] as unknown[]) {
    if (!isRecord(user) || typeof user["id"] !== "string" || typeof user["email"] !== "string" ||
        typeof user["passwordHash"] !== "string" || typeof user["speechMinutes"] !== "number") {
      fail("malformed user");
    }
  }
  for (const session of state["sessions"] as unknown[]) {
    if (!isRecord(session) || typeof session["tokenHash"] !== "string" || typeof session["userId"] !== "string") {
      fail("malformed session");
    }
  }
  for (const order of state["orders"] as unknown[]) {
    if (!isRecord(order) || typeof order["id"] !== "string" || typeof order["userId"] !== "string" ||
        typeof order["status"] !== "string" || typeof order["minutes"] !== "number") {
      fail("malformed order");
    }
  }
  return value as StateFile;
}

/**
 * Accounts, sign-ins and orders. Everything lives in memory; with a state file every change is
 * written through at once (to a temporary file that replaces the old one), so a crash never
 * leaves a half-written file behind.
 */
export class Store {
  private readonly users = new Map<string, UserRecord>();
  private readonly usersByEmail = new Map<string, UserRecord>();
  private readonly sessions = new Map<string, SessionRecord>();
  private readonly orders = new Map<string, OrderRecord>();

  constructor(private readonly stateFile: string | null) {
    if (stateFile === null) return;
    this.load(stateFile);
    // Writing once at start turns an unwritable location into a start-up error rather than
    // a failure of the first registration.
    try {
      this.save();
    } catch (error) {
      throw new StateFileError(`cannot write state file ${stateFile}: ${(error as Error).message}`);
    }
  }

  private load(path: string): void {
    let text: string;
    try {
      text = readFileSync(path, "utf8");
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === "ENOENT") return;
      throw new StateFileError(`cannot read state file ${path}: ${(error as Error).message}`);
    }
    let state: StateFile;
    try {
      state = checkState(JSON.parse(text));
    } catch (error) {
      throw new StateFileError(`cannot use state file ${path}: ${(error as Error).message}`);
    }
    for (const user of state.users) {
      this.users.set(user.id, user);
      this.usersByEmail.set(emailKey(user.email), user);
    }
    for (const session of state.sessions) this.sessions.set(session.tokenHash, session);
    for (const order of state.orders) this.orders.set(order.id, order);
  }

  private save(): void {
    if (this.stateFile === null) return;
    const state: StateFile = {
      version: 1,
      users: [...this.users.values()],
      sessions: [...this.sessions.values()],
      orders: [...this.orders.values()],
    };
    const temporary = `${this.stateFile}.${process.pid}.tmp`;
    const fd = openSync(temporary, "w", 0o600);
    try {
      writeSync(fd, JSON.stringify(state, null, 2) + "\n");
      fsyncSync(fd);
    } catch (error) {
      closeSync(fd);
      unlinkSync(temporary);
      throw error;
    }
    closeSync(fd);
    renameSync(temporary, this.stateFile);
  }

  get userCount(): number {
    return this.users.size;
  }

  userByEmail(email: string): UserRecord | undefined {
    return this.usersByEmail.get(emailKey(email));
  }

  user(id: string): UserRecord | undefined {
    return this.users.get(id);
  }

  allUsers(): UserRecord[] {
    return [...this.users.values()];
  }

  /** Returns undefined when the address is taken. */
  createUser(email: string, passwordHash: string, speechMinutes: number): UserRecord | undefined {
    if (this.usersByEmail.has(emailKey(email))) return undefined;
    const user: UserRecord = {
      id: `usr_${randomBytes(8).toString("hex")}`,
      email: email.trim(),
      passwordHash,
      speechMinutes,
      createdAt: Date.now(),
    };
    this.users.set(user.id, user);
    this.usersByEmail.set(emailKey(email), user);
    this.save();
    return user;
  }

  /** Issues a new session token; the token itself is not kept. */
  issueToken(user: UserRecord): string {
    const token = randomBytes(32).toString("base64url");
    this.sessions.set(tokenHash(token), { tokenHash: tokenHash(token), userId: user.id, createdAt: Date.now() });
    this.save();
    return token;
  }

  userForToken(token: string): UserRecord | undefined {
    const session = this.sessions.get(tokenHash(token));
    return session === undefined ? undefined : this.users.get(session.userId);
  }

  revokeToken(token: string): boolean {
    const removed = this.sessions.delete(tokenHash(token));
    if (removed) this.save();
    return removed;
  }

  revokeTokensOf(user: UserRecord): number {
    let count = 0;
    for (const [hash, session] of this.sessions) {
      if (session.userId === user.id) {
        this.sessions.delete(hash);
        count++;
      }
    }
    if (count > 0) this.save();
    return count;
  }

  tokenCount(user: UserRecord): number {
    let count = 0;
    for (const session of this.sessions.values()) if (session.userId === user.id) count++;
    return count;
  }

  setBalance(user: UserRecord, speechMinutes: number): void {
    user.speechMinutes = speechMinutes;
    this.save();
  }

  /** Takes one minute from the balance; false when there is none left. */
  chargeMinute(user: UserRecord): boolean {
    if (user.speechMinutes < 1) return false;
    user.speechMinutes -= 1;
    this.save();
    return true;
  }

  createOrder(fields: Omit<OrderRecord, "id" | "status" | "settledAt">): OrderRecord {
    const order: OrderRecord = { ...fields, id: `ord_${randomBytes(10).toString("hex")}`, status: "pending", settledAt: null };
    this.orders.set(order.id, order);
    this.save();
    return order;
  }

  order(id: string): OrderRecord | undefined {
    return this.orders.get(id);
  }

  allOrders(): OrderRecord[] {
    return [...this.orders.values()];
  }

  /**
   * Moves a pending order to its final status; a paid order credits its minutes. Orders that are
   * no longer pending stay as they are, which is what makes the credit happen exactly once.
   */
  settleOrder(order: OrderRecord, status: Exclude<OrderStatus, "pending">, now = Date.now()): boolean {
    if (order.status !== "pending") return false;
    order.status = status;
    order.settledAt = now;
    if (status === "paid") {
      const user = this.users.get(order.userId);
      if (user !== undefined) user.speechMinutes += order.minutes;
    }
    this.save();
    return true;
  }

  /** Applies automatic payments and closings that have fallen due; returns the orders changed. */
  settleDueOrders(now = Date.now()): OrderRecord[] {
    const changed: OrderRecord[] = [];
    for (const order of this.orders.values()) {
      if (order.status !== "pending") continue;
      const payDue = order.autoPayAt !== null && order.autoPayAt <= order.closesAt && now >= order.autoPayAt;
      if (payDue) {
        this.settleOrder(order, "paid", order.autoPayAt!);
        changed.push(order);
      } else if (now >= order.closesAt) {
        this.settleOrder(order, "closed", order.closesAt);
        changed.push(order);
      }
    }
    return changed;
  }
}
