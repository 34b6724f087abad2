import { parseArgs } from "node:util";

export interface DemoAccount {
  email: string;
  password: string;
}

export interface ServiceOptions {
  port: number;
  /** Speech sessions follow queued scripts instead of the demo recogniser. Implies `control`. */
  scripted: boolean;
  /** Enables the /control/ interface for tests. */
  control: boolean;
  stateFile: string | null;
  demoAccounts: DemoAccount[];
  demoMinutes: number;
  freeMinutes: number;
  autoPayMs: number | null;
  orderCloseMs: number;
  ticketTtlMs: number;
  rmsThreshold: number;
}

export const defaultOptions: ServiceOptions = {
  port: 0,
  scripted: false,
  control: false,
  stateFile: null,
  demoAccounts: [],
  demoMinutes: 600,
  freeMinutes: 10,
  autoPayMs: null,
  orderCloseMs: 15 * 60 * 1000,
  ticketTtlMs: 60 * 1000,
  rmsThreshold: 200,
};

export const usage = `Usage: node devservice [options]

  --port N                 TCP port on 127.0.0.1 (default 0: any free port)
  --state-file PATH        keep accounts, sessions, balances and orders in this JSON file
                           (default: in memory only)
  --demo-account EMAIL:PASSWORD
                           create this account at start if it does not exist (repeatable)
  --demo-minutes N         starting balance of demo accounts (default 600)
  --free-minutes N         starting balance of newly registered accounts (default 10)
  --auto-pay-ms N          orders are paid automatically N ms after creation (default: never)
  --order-close-ms N       unpaid orders close N ms after creation (default 900000)
  --ticket-ttl-ms N        lifetime of a speech ticket (default 60000)
  --rms-threshold N        demo recogniser: frame RMS (sample units) above which a frame
                           counts as sound (default 200)
  --control                enable the /control/ interface (loopback only)
  --scripted               speech sessions play queued scripts; implies --control
  --help                   show this text
`;

export class UsageError extends Error {}

function integer(name: string, text: string): number {
  if (!/^\d+$/.test(text)) throw new UsageError(`--${name} needs a non-negative integer, got "${text}"`);
  const value = Number(text);
  if (!Number.isSafeInteger(value)) throw new UsageError(`--${name} is too large: ${text}`);
  return value;
}

function demoAccount(text: string): DemoAccount {
  const colon = text.indexOf(":");
  const email = colon < 0 ? "" : text.slice(0, colon).trim();
  const password = colon < 0 ? "" : text.slice(colon + 1);
  if (!email.includes("@") || password.length === 0) {
    throw new UsageError("--demo-account needs EMAIL:PASSWORD");
  }
  return { email, password };
}

/** Returns null when help was asked for. */
export function parseCommandLine(argv: string[]): ServiceOptions | null {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      strict: true,
      allowPositionals: false,
      options: {
        port: { type: "string" },
        "state-file": { type: "string" },
        "demo-account": { type: "string", multiple: true },
        "demo-minutes": { type: "string" },
        "free-minutes": { type: "string" },
        "auto-pay-ms": { type: "string" },
        "order-close-ms": { type: "string" },
        "ticket-ttl-ms": { type: "string" },
        "rms-threshold": { type: "string" },
        control: { type: "boolean" },
        scripted: { type: "boolean" },
        help: { type: "boolean" },
      },
    });
  } catch (error) {
    throw new UsageError((error as Error).message);
  }
  const v = parsed.values;
  if (v.help) return null;
  const options: ServiceOptions = { ...defaultOptions, demoAccounts: [] };
  if (v.port !== undefined) {
    options.port = integer("port", v.port);
    if (options.port > 65535) throw new UsageError(`--port out of range: ${v.port}`);
  }
  if (v["state-file"] !== undefined) {
    if (v["state-file"] === "") throw new UsageError("--state-file needs a path");
    options.stateFile = v["state-file"];
  }
  options.demoAccounts = (v["demo-account"] ?? []).map(demoAccount);
  if (v["demo-minutes"] !== undefined) options.demoMinutes = integer("demo-minutes", v["demo-minutes"]);
  if (v["free-minutes"] !== undefined) options.freeMinutes = integer("free-minutes", v["free-minutes"]);
  if (v["auto-pay-ms"] !== undefined) options.autoPayMs = integer("auto-pay-ms", v["auto-pay-ms"]);
  if (v["order-close-ms"] !== undefined) options.orderCloseMs = integer("order-close-ms", v["order-close-ms"]);
  if (v["ticket-ttl-ms"] !== undefined) options.ticketTtlMs = integer("ticket-ttl-ms", v["ticket-ttl-ms"]);
  if (v["rms-threshold"] !== undefined) options.rmsThreshold = integer("rms-threshold", v["rms-threshold"]);
  options.scripted = v.scripted === true;
  options.control = v.control === true || options.scripted;
  return options;
}
