import { SPEECH_EVENTS } from "../../../contract/speech.js";

/** One thing a scripted session does. Steps run one after another. */
export type Step =
  | { send: Record<string, unknown> }
  | { sendText: string }
  | { sendBinary: string }
  | { delayMs: number }
  | { waitForFrames: number }
  | { waitForEnd: true }
  | { close: { code?: number; reason?: string } }
  | { drop: true };

export interface Script {
  /** Send {"event":"ready"} as soon as the connection is accepted (default true). */
  ready: boolean;
  steps: Step[];
  /** Run when the client's end message arrives (default: send "final" at once). */
  onEnd: Step[];
}

export const FINAL_STEP: Step = { send: { event: SPEECH_EVENTS.final } };

export class ScriptError extends Error {}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function count(value: unknown, what: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 0) {
    throw new ScriptError(`${what} must be a non-negative integer`);
  }
  return value;
}

export function parseStep(value: unknown, where: string): Step {
  if (!isRecord(value)) throw new ScriptError(`${where}: a step must be an object`);
  const keys = Object.keys(value);
  if (keys.length !== 1) throw new ScriptError(`${where}: a step has exactly one member, got ${keys.join(", ") || "none"}`);
  const key = keys[0]!;
  const arg = value[key];
  switch (key) {
    case "send":
      if (!isRecord(arg)) throw new ScriptError(`${where}: send needs a JSON object`);
      return { send: arg };
    case "sendText":
      if (typeof arg !== "string") throw new ScriptError(`${where}: sendText needs a string`);
      return { sendText: arg };
    case "sendBinary":
      if (typeof arg !== "string") throw new ScriptError(`${where}: sendBinary needs a base64 string`);
      return { sendBinary: arg };
    case "delayMs":
      return { delayMs: count(arg, `${where}: delayMs`) };
    case "waitForFrames":
      return { waitForFrames: count(arg, `${where}: waitForFrames`) };
    case "waitForEnd":
      if (arg !== true) throw new ScriptError(`${where}: waitForEnd must be true`);
      return { waitForEnd: true };
    case "close": {
      if (arg === true) return { close: {} };
      if (!isRecord(arg)) throw new ScriptError(`${where}: close needs true or { code, reason }`);
      const close: { code?: number; reason?: string } = {};
      if (arg["code"] !== undefined) {
        const code = count(arg["code"], `${where}: close.code`);
        if (!(code === 1000 || (code >= 3000 && code <= 4999))) {
          throw new ScriptError(`${where}: close.code must be 1000 or 3000-4999`);
        }
        close.code = code;
      }
      if (arg["reason"] !== undefined) {
        if (typeof arg["reason"] !== "string" || Buffer.byteLength(arg["reason"]) > 123) {
          throw new ScriptError(`${where}: close.reason must be a string of at most 123 bytes`);
        }
        close.reason = arg["reason"];
      }
      return { close };
    }
    case "drop":
      if (arg !== true) throw new ScriptError(`${where}: drop must be true`);
      return { drop: true };
    default:
      throw new ScriptError(`${where}: unknown step "${key}"`);
  }
}

export function parseSteps(value: unknown, where: string): Step[] {
  if (!Array.isArray(value)) throw new ScriptError(`${where} must be a list of steps`);
  return value.map((step, index) => parseStep(step, `${where}[${index}]`));
}

export function parseScript(value: unknown): Script {
  if (!isRecord(value)) throw new ScriptError("a script must be an object");
  for (const key of Object.keys(value)) {
    if (!["ready", "steps", "onEnd"].includes(key)) throw new ScriptError(`unknown script member "${key}"`);
  }
  if (value["ready"] !== undefined && typeof value["ready"] !== "boolean") {
    throw new ScriptError("ready must be true or false");
  }
  return {
    ready: value["ready"] !== false,
    steps: value["steps"] === undefined ? [] : parseSteps(value["steps"], "steps"),
    onEnd: value["onEnd"] === undefined ? [FINAL_STEP] : parseSteps(value["onEnd"], "onEnd"),
  };
}

export const DEFAULT_SCRIPT: Script = { ready: true, steps: [], onEnd: [FINAL_STEP] };

/** What a step runner needs of its connection. */
export interface StepTarget {
  isOpen(): boolean;
  sendText(text: string): void;
  sendBinary(data: Buffer): void;
  close(code: number | undefined, reason: string | undefined): void;
  drop(): void;
  /** Resolves once the condition holds or the connection ends. */
  until(condition: () => boolean): Promise<void>;
  frames(): number;
  endReceived(): boolean;
  sleep(ms: number): Promise<void>;
}

/** Runs queued steps in order; steps appended while it runs are taken in turn. */
export class StepRunner {
  private readonly queue: Step[] = [];
  private running = false;

  constructor(private readonly target: StepTarget) {}

  append(steps: Step[]): void {
    this.queue.push(...steps);
    if (!this.running) void this.run();
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      while (this.queue.length > 0 && this.target.isOpen()) {
        await this.execute(this.queue.shift()!);
      }
    } finally {
      this.running = false;
    }
  }

  private async execute(step: Step): Promise<void> {
    const t = this.target;
    if ("send" in step) t.sendText(JSON.stringify(step.send));
    else if ("sendText" in step) t.sendText(step.sendText);
    else if ("sendBinary" in step) t.sendBinary(Buffer.from(step.sendBinary, "base64"));
    else if ("delayMs" in step) await t.sleep(step.delayMs);
    else if ("waitForFrames" in step) await t.until(() => t.frames() >= step.waitForFrames);
    else if ("waitForEnd" in step) await t.until(() => t.endReceived());
    else if ("close" in step) t.close(step.close.code, step.close.reason);
    else t.drop();
  }
}
