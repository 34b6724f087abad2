// The speech service's WebSocket as the page speaks it: the stream's address, the end message,
// and the decoding of the service's JSON messages into a closed set of kinds. The names and
// sizes the dev service shares are in the speech contract.

import { SPEECH_EVENTS, SPEECH_PATH } from '../../../contract/speech';

/** The part of the browser's WebSocket the session uses; tests put a fake in its place. */
export interface SpeechSocket {
  binaryType: BinaryType;
  readonly readyState: number;
  /** Bytes sent but not yet handed to the network; the browser's socket keeps the count after a close. */
  readonly bufferedAmount?: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string | Uint8Array<ArrayBuffer>): void;
  close(): void;
}

export type SocketFactory = (url: string) => SpeechSocket;

const SOCKET_OPEN = 1;

export const isOpen = (socket: SpeechSocket | null): socket is SpeechSocket =>
  socket !== null && socket.readyState === SOCKET_OPEN;

/**
 * The stream's address on the service's host: "wss" for an https base URL, "ws" for any other
 * scheme, whatever path and query the base URL had. Throws the URL parser's error for a base
 * URL that is not an absolute URL.
 */
export function speechSocketUrl(serverUrl: string, ticket: string): string {
  const base = new URL(serverUrl);
  const scheme = base.protocol === 'https:' ? 'wss' : 'ws';
  // Built as text: the URL object refuses to switch some schemes to "ws" and would keep the old one.
  return `${scheme}://${base.host}${SPEECH_PATH}?${new URLSearchParams({ ticket }).toString()}`;
}

/** A message of the service, as far as the page acts on it. */
export type ServiceMessage =
  | { readonly kind: 'ready' }
  /** `message` is the service's own text, empty when it sent none. */
  | { readonly kind: 'error'; readonly message: string }
  | {
      readonly kind: 'result';
      readonly source: string;
      readonly translation: string;
      readonly sentenceEnd: boolean;
      /** As sent, compared by value and type: 7 and "7" are different sentences. */
      readonly sentenceId: unknown;
    }
  | { readonly kind: 'final' }
  /** Valid JSON without one of the four events: ignored. */
  | { readonly kind: 'other' }
  /** Not JSON, or the JSON value null; `reason` is the parser's text. */
  | { readonly kind: 'unparsable'; readonly reason: string };

/** The longest text taken from the service, in UTF-16 code units; a service at fault cannot flood the page or the log. */
export const SERVICE_TEXT_LIMIT = 2000;

/** Cuts a text of the service to the limit, without leaving half of a surrogate pair at the end. */
export function limitServiceText(text: string): string {
  if (text.length <= SERVICE_TEXT_LIMIT) return text;
  const cut = text.slice(0, SERVICE_TEXT_LIMIT);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** A text member of a message: anything but a string counts as empty. */
const textOf = (value: unknown) => (typeof value === 'string' ? limitServiceText(value) : '');

export function decodeServiceMessage(data: unknown): ServiceMessage {
  let message: Record<string, unknown>;
  let event: unknown;
  try {
    message = JSON.parse(typeof data === 'string' ? data : String(data)) as Record<string, unknown>;
    // For the value null this property read is what fails.
    event = message.event;
  } catch (error) {
    return { kind: 'unparsable', reason: limitServiceText(error instanceof Error ? error.message : String(error)) };
  }
  switch (event) {
    case SPEECH_EVENTS.ready:
      return { kind: 'ready' };
    case SPEECH_EVENTS.error:
      return { kind: 'error', message: textOf(message.message) };
    case SPEECH_EVENTS.result:
      return {
        kind: 'result',
        source: textOf(message.sourceText).trim(),
        translation: textOf(message.targetText).trim(),
        sentenceEnd: Boolean(message.sentenceEnd),
        sentenceId: message.sentenceId,
      };
    case SPEECH_EVENTS.final:
      return { kind: 'final' };
    default:
      return { kind: 'other' };
  }
}
