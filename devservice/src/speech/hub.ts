import { randomBytes } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocket, WebSocketServer, type RawData } from "ws";
import { BALANCE_TEXTS, END_TYPE, FRAME_BYTES, SPEECH_EVENTS } from "../../../contract/speech.js";
import type { Store, UserRecord } from "../store.js";
import { AudioStats, type AudioMeasurements } from "./audio-stats.js";
import { DEMO_SENTENCE_COUNT, DemoRecogniser, type Language } from "./demo.js";
import { DEFAULT_SCRIPT, StepRunner, type Script, type Step, type StepTarget } from "./script.js";

export const speechTexts = {
  badTicket: "语音会话凭证无效或已过期",
  frameSize: `音频帧必须为 ${FRAME_BYTES} 字节（16 kHz 单声道 16 位 PCM，60 毫秒）`,
  unknownMessage: "无法识别的消息",
  balanceExhausted: BALANCE_TEXTS.inStream,
} as const;

/** Frames per charged minute: 1000 frames of 60 ms. */
const FRAMES_PER_MINUTE = 1000;
const KEPT_TEXT_MESSAGES = 100;
const KEPT_SESSIONS = 200;
/** How long a dropped connection is still read, waiting for the client to close its side. */
const DROP_READ_MS = 2000;

interface Ticket {
  userId: string;
  sourceLanguage: Language;
  targetLanguage: Language;
  expiresAt: number;
}

export type SpeechMode = "demo" | "scripted";

export interface SessionSnapshot {
  id: string;
  email: string;
  sourceLanguage: Language;
  targetLanguage: Language;
  mode: SpeechMode;
  open: boolean;
  connectedAt: number;
  closedAt: number | null;
  closeCode: number | null;
  frames: number;
  bytes: number;
  rejectedFrames: number;
  textMessages: string[];
  endMessage: string | null;
  chargedMinutes: number;
  messagesSent: number;
  audio: AudioMeasurements;
}

type Log = (line: string) => void;

class SpeechSession implements StepTarget {
  readonly connectedAt = Date.now();
  private closedAt: number | null = null;
  private dropping = false;
  private closeCode: number | null = null;
  private frameCount = 0;
  private acceptedFrames = 0;
  private bytes = 0;
  private rejectedFrames = 0;
  private readonly textMessages: string[] = [];
  private endMessage: string | null = null;
  private chargedMinutes = 0;
  private messagesSent = 0;
  private readonly stats: AudioStats;
  private readonly demo: DemoRecogniser | null;
  // The script's own steps, steps added by control calls and the end steps each run in order,
  // independently of each other, so a script waiting for frames does not hold up the others.
  private readonly runner = new StepRunner(this);
  private readonly liveRunner = new StepRunner(this);
  private readonly endRunner = new StepRunner(this);
  private readonly waiters = new Set<() => void>();
  private readonly sleepers = new Set<{ timer: NodeJS.Timeout; resolve: () => void }>();

  constructor(
    readonly id: string,
    private readonly ws: WebSocket,
    private readonly user: UserRecord,
    private readonly ticket: Ticket,
    private readonly mode: SpeechMode,
    private readonly script: Script,
    private readonly store: Store,
    threshold: number,
    firstSentence: number,
    private readonly log: Log,
  ) {
    this.stats = new AudioStats(threshold);
    this.demo = mode === "demo"
      ? new DemoRecogniser(ticket.sourceLanguage, ticket.targetLanguage, threshold, firstSentence, id,
          (message) => this.sendText(JSON.stringify(message)))
      : null;
    ws.on("message", (data, isBinary) => this.onMessage(data, isBinary));
    ws.on("close", (code) => this.onClose(code));
    ws.on("error", (error) => log(`speech session ${id} socket error: ${error.message}`));
    if (mode === "demo" || script.ready) this.sendText(JSON.stringify({ event: SPEECH_EVENTS.ready }));
    if (mode === "scripted") this.runner.append(script.steps);
  }

  appendSteps(steps: Step[]): void {
    this.liveRunner.append(steps);
  }

  private onMessage(data: RawData, isBinary: boolean): void {
    const buffer = Buffer.isBuffer(data) ? data : Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data);
    if (isBinary) this.onAudio(buffer);
    else this.onText(buffer.toString("utf8"));
    this.wake();
  }

  private onAudio(frame: Buffer): void {
    this.frameCount++;
    this.bytes += frame.length;
    if (frame.length !== FRAME_BYTES) {
      this.rejectedFrames++;
      this.sendError(speechTexts.frameSize);
      return;
    }
    if (this.endMessage !== null) return;
    if (this.acceptedFrames % FRAMES_PER_MINUTE === 0) {
      if (!this.store.chargeMinute(this.user)) {
        this.log(`speech session ${this.id}: balance exhausted, closing`);
        this.sendError(speechTexts.balanceExhausted);
        this.ws.close(1008, "balance exhausted");
        return;
      }
      this.chargedMinutes++;
      this.log(`speech session ${this.id}: charged minute ${this.chargedMinutes}, ${this.user.speechMinutes} left`);
    }
    this.acceptedFrames++;
    const rms = this.stats.add(frame);
    this.demo?.frame(rms);
  }

  private onText(text: string): void {
    if (this.textMessages.length < KEPT_TEXT_MESSAGES) this.textMessages.push(text);
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    const isEnd = typeof value === "object" && value !== null && (value as Record<string, unknown>)["type"] === END_TYPE;
    if (!isEnd) {
      this.sendError(speechTexts.unknownMessage);
      return;
    }
    if (this.endMessage !== null) return;
    this.endMessage = text;
    this.log(`speech session ${this.id}: end after ${this.frameCount} frames`);
    if (this.demo !== null) {
      this.demo.finish();
      this.sendText(JSON.stringify({ event: SPEECH_EVENTS.final }));
    } else {
      this.endRunner.append(this.script.onEnd);
    }
  }

  private onClose(code: number): void {
    this.closedAt = Date.now();
    this.closeCode = code;
    for (const sleeper of this.sleepers) {
      clearTimeout(sleeper.timer);
      sleeper.resolve();
    }
    this.sleepers.clear();
    this.wake();
    this.log(`speech session ${this.id} closed code=${code} frames=${this.frameCount} bytes=${this.bytes}`);
  }

  private wake(): void {
    for (const waiter of [...this.waiters]) waiter();
  }

  private sendError(message: string): void {
    this.sendText(JSON.stringify({ event: SPEECH_EVENTS.error, message }));
  }

  // StepTarget
  isOpen(): boolean {
    return !this.dropping && this.ws.readyState === WebSocket.OPEN;
  }
  sendText(text: string): void {
    if (!this.isOpen()) return;
    this.messagesSent++;
    this.ws.send(text);
  }
  sendBinary(data: Buffer): void {
    if (!this.isOpen()) return;
    this.messagesSent++;
    this.ws.send(data, { binary: true });
  }
  close(code: number | undefined, reason: string | undefined): void {
    this.ws.close(code ?? 1000, reason);
  }
  drop(): void {
    // Ends the connection without a close frame, as a broken network does, but goes on reading
    // until the client closes its side: every frame the client put on the wire before it saw the
    // end is counted, so a read-back shows what the client lost, not what sat unread in our buffers.
    this.dropping = true;
    const socket = (this.ws as unknown as { _socket?: Duplex })._socket;
    if (socket === undefined) {
      this.ws.terminate();
      return;
    }
    socket.end();
    const timer = setTimeout(() => this.ws.terminate(), DROP_READ_MS);
    timer.unref();
    this.ws.once("close", () => clearTimeout(timer));
  }
  until(condition: () => boolean): Promise<void> {
    return new Promise((resolve) => {
      const check = (): void => {
        if (condition() || this.closedAt !== null) {
          this.waiters.delete(check);
          resolve();
        }
      };
      this.waiters.add(check);
      check();
    });
  }
  frames(): number {
    return this.frameCount;
  }
  endReceived(): boolean {
    return this.endMessage !== null;
  }
  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const sleeper = { timer: setTimeout(() => { this.sleepers.delete(sleeper); resolve(); }, ms), resolve };
      this.sleepers.add(sleeper);
    });
  }

  get isClosed(): boolean {
    return this.closedAt !== null;
  }

  snapshot(): SessionSnapshot {
    return {
      id: this.id,
      email: this.user.email,
      sourceLanguage: this.ticket.sourceLanguage,
      targetLanguage: this.ticket.targetLanguage,
      mode: this.mode,
      open: this.isOpen(),
      connectedAt: this.connectedAt,
      closedAt: this.closedAt,
      closeCode: this.closeCode,
      frames: this.frameCount,
      bytes: this.bytes,
      rejectedFrames: this.rejectedFrames,
      textMessages: [...this.textMessages],
      endMessage: this.endMessage,
      chargedMinutes: this.chargedMinutes,
      messagesSent: this.messagesSent,
      audio: this.stats.measurements(),
    };
  }
}

/** Speech tickets and the sessions of the speech WebSocket. */
export class SpeechHub {
  private readonly tickets = new Map<string, Ticket>();
  private readonly sessions: SpeechSession[] = [];
  private readonly scripts: Script[] = [];
  private sessionCounter = 0;
  private refusals = 0;
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });

  constructor(
    private readonly store: Store,
    private readonly mode: SpeechMode,
    private readonly ticketTtlMs: number,
    private readonly threshold: number,
    private readonly log: Log,
  ) {}

  issueTicket(user: UserRecord, sourceLanguage: Language, targetLanguage: Language): { ticket: string; expiresInSeconds: number } {
    const now = Date.now();
    for (const [key, ticket] of this.tickets) if (ticket.expiresAt <= now) this.tickets.delete(key);
    const ticket = randomBytes(24).toString("base64url");
    this.tickets.set(ticket, { userId: user.id, sourceLanguage, targetLanguage, expiresAt: now + this.ticketTtlMs });
    return { ticket, expiresInSeconds: Math.ceil(this.ticketTtlMs / 1000) };
  }

  /** Takes over an upgrade request for the speech path whose origin was already checked. */
  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer, ticketText: string | null): void {
    this.server.handleUpgrade(req, socket, head, (ws) => this.accept(ws, ticketText));
  }

  private accept(ws: WebSocket, ticketText: string | null): void {
    const ticket = ticketText === null ? undefined : this.tickets.get(ticketText);
    if (ticketText !== null) this.tickets.delete(ticketText);
    const user = ticket === undefined ? undefined : this.store.user(ticket.userId);
    if (ticket === undefined || user === undefined || ticket.expiresAt <= Date.now()) {
      this.log("speech connection refused: unknown, used or expired ticket");
      ws.send(JSON.stringify({ event: SPEECH_EVENTS.error, message: speechTexts.badTicket }));
      ws.close(1008, "invalid ticket");
      return;
    }
    const id = `s${++this.sessionCounter}`;
    const script = this.mode === "scripted" ? (this.scripts.shift() ?? DEFAULT_SCRIPT) : DEFAULT_SCRIPT;
    this.log(`speech session ${id} opened for ${user.email} (${ticket.sourceLanguage}->${ticket.targetLanguage}, ${this.mode})`);
    const session = new SpeechSession(id, ws, user, ticket, this.mode, script, this.store, this.threshold,
      (this.sessionCounter - 1) % DEMO_SENTENCE_COUNT, this.log);
    this.sessions.push(session);
    if (this.sessions.length > KEPT_SESSIONS) {
      const index = this.sessions.findIndex((s) => s.isClosed);
      if (index >= 0) this.sessions.splice(index, 1);
    }
  }

  /** The next `count` connection requests are refused before the handshake (replacing any count left). */
  refuseConnections(count: number): void {
    this.refusals = count;
  }

  get refusalsLeft(): number {
    return this.refusals;
  }

  /** Whether this connection request is one to refuse; counts it off. */
  takeRefusal(): boolean {
    if (this.refusals === 0) return false;
    this.refusals--;
    return true;
  }

  queueScript(script: Script): number {
    this.scripts.push(script);
    return this.scripts.length;
  }

  clearScripts(): void {
    this.scripts.length = 0;
  }

  get queuedScripts(): number {
    return this.scripts.length;
  }

  /** A session by id, or the newest one for "latest". */
  session(id: string): SpeechSession | undefined {
    if (id === "latest") return this.sessions[this.sessions.length - 1];
    return this.sessions.find((session) => session.id === id);
  }

  snapshots(): SessionSnapshot[] {
    return this.sessions.map((session) => session.snapshot());
  }

  close(): void {
    for (const client of this.server.clients) client.terminate();
    this.server.close();
  }
}
