// The speech stream as the page and the dev service both speak it: its path, the audio frame,
// the client's end message, the service's events and the refusals the page recognises. Values
// only, with no imports: the page bundles this file and the dev service compiles it for Node.

/** The stream's path on the service's host. */
export const SPEECH_PATH = '/ws/speech-translate';

/** One binary message: 60 ms of 16 kHz mono 16-bit little-endian PCM. */
export const FRAME_BYTES = 1920;

/** The `type` of the client's one text message: no more sound comes, finish the last sentence. */
export const END_TYPE = 'end';
/** The end message as the page sends it. */
export const END_MESSAGE = `{"type":"${END_TYPE}"}`;

/** The `event` member of the service's messages. */
export const SPEECH_EVENTS = {
  /** The service takes audio now. */
  ready: 'ready',
  /** `message` says what went wrong; the stream ends. */
  error: 'error',
  /** A sentence's text so far, or the finished sentence when `sentenceEnd` is set. */
  result: 'result',
  /** After the end message: the last sentence has been sent. */
  final: 'final',
} as const;

/** A result as the service sends it. */
export interface ResultMessage {
  event: typeof SPEECH_EVENTS.result;
  sourceText: string;
  targetText: string;
  sentenceEnd: boolean;
  sentenceId: string;
}

/** The service's refusals for a balance that is used up: when asked for a ticket, and in the stream. */
export const BALANCE_TEXTS = {
  atTicket: '语音时长不足，请先充值',
  inStream: '语音时长已用完，请充值后继续',
} as const;
