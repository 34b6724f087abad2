import type { SpeechSocket } from '../src/session/speech-protocol';

export const CONNECTING = 0;
export const OPEN = 1;
export const CLOSING = 2;
export const CLOSED = 3;

/**
 * The browser's WebSocket as the session sees it, driven by the test: open it, hand it messages,
 * make it fail or close. Like the browser's, `send` throws while connecting.
 */
export class FakeSocket implements SpeechSocket {
  binaryType: BinaryType = 'blob';
  readyState = CONNECTING;
  /** Set by a test: bytes the connection had not sent when it was lost. */
  bufferedAmount = 0;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  readonly sent: (string | Uint8Array)[] = [];
  closeCalls = 0;

  constructor(readonly url: string) {}

  send(data: string | Uint8Array): void {
    if (this.readyState === CONNECTING) throw new DOMException('still connecting', 'InvalidStateError');
    // A closing or closed socket discards the data, as the browser's does.
    if (this.readyState === OPEN) this.sent.push(data);
  }

  close(): void {
    this.closeCalls += 1;
    if (this.readyState < CLOSING) this.readyState = CLOSING;
  }

  /** Text messages the page sent. */
  get texts(): string[] {
    return this.sent.filter((d): d is string => typeof d === 'string');
  }

  /** Binary messages the page sent. */
  get frames(): Uint8Array[] {
    return this.sent.filter((d): d is Uint8Array => typeof d !== 'string');
  }

  open(): void {
    this.readyState = OPEN;
    this.onopen?.(new Event('open'));
  }

  /** A message from the service: objects are sent as JSON text, strings as they are. */
  receive(message: unknown): void {
    const data = typeof message === 'string' || message instanceof ArrayBuffer ? message : JSON.stringify(message);
    this.onmessage?.({ data } as MessageEvent);
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  closed(code = 1006, reason = '', wasClean = false): void {
    this.readyState = CLOSED;
    this.onclose?.({ code, reason, wasClean } as CloseEvent);
  }
}
