import { END_MESSAGE, FRAME_BYTES } from '../../../contract/speech';
import type { Host } from '../bridge';
import { withDeadline } from '../bridge/deadline';
import type { DesktopSettings } from '../settings/settings';
import type { RunEvent } from './lifecycle';
import type { ResultMessage } from './history';
import {
  decodeServiceMessage,
  isOpen,
  limitServiceText,
  speechSocketUrl,
  type SocketFactory,
  type SpeechSocket,
} from './speech-protocol';
import { TEXTS } from './texts';

export const TICKET_TIMEOUT_MS = 20000;
export const OPEN_TIMEOUT_MS = 8000;
export const READY_TIMEOUT_MS = 10000;
/** About 3 s of frames: more than a connection holds back unsent. */
const RECENT_FRAMES = 50;

/** Ends a wait quietly: its run was stopped or replaced while the wait was on. */
export const ABORTED = Symbol('aborted');

/** A speech ticket for the current languages, given up after the ticket deadline. */
export const fetchTicket = (host: Host, current: DesktopSettings) =>
  withDeadline(
    host.invoke('desktop_speech_session', {
      request: {
        serverUrl: current.serverUrl,
        sourceLanguage: current.sourceLanguage,
        targetLanguage: current.targetLanguage,
      },
    }),
    TICKET_TIMEOUT_MS,
    new Error(TEXTS.ticketTimeout),
  );

/** What a connection reads of its run, and what it tells the run. */
export interface ConnectionOwner {
  /** Where the run's connection is being set up (`connectionStep` of its state), if it is. */
  step(): 'opening' | 'awaiting-ready' | null;
  move(event: RunEvent): void;
  log(message: string): void;
  unparsable(reason: string): void;
  /** The service's error; the start-up wait, if any, has already failed with it. */
  serviceError(text: string): void;
  result(message: ResultMessage): void;
  final(): void;
  /** The socket reported an error; the start-up wait, if any, has already failed. */
  socketError(): void;
  /** The connection the run counted on closed. */
  closed(code: number): void;
}

/** One speech WebSocket of a run, from its ticket to its close. */
export interface SpeechConnection {
  /** Settles when the service said "ready", or fails with what ended the start-up instead. */
  readonly ready: Promise<void>;
  /** The run counts on this connection: it has not closed, been dropped or been let go. */
  readonly linked: boolean;
  isOpen(): boolean;
  /** Sends one frame and keeps it among the recent ones, in case the connection is lost. */
  send(frame: Uint8Array<ArrayBuffer>): void;
  sendEnd(): void;
  /** Ends the start-up wait: null when the service is ready, else the failure (or ABORTED). */
  settle(failure: unknown): void;
  /** The run no longer counts on the connection (it is closed next, or is closing). */
  unlink(): void;
  close(): void;
  /** Gives the connection up: it is closed and nothing it reports counts any more. */
  drop(): void;
  /** The recent frames the connection still held back unsent, oldest first. */
  unsent(): Uint8Array<ArrayBuffer>[];
}

/** Opens the speech socket with a ticket; `ready` tells when the service is ready. */
export function openConnection(
  connect: SocketFactory,
  serverUrl: string,
  ticket: string | undefined,
  owner: ConnectionOwner,
): SpeechConnection {
  const socket = connect(speechSocketUrl(serverUrl, ticket ?? ''));
  socket.binaryType = 'arraybuffer';
  let linked = true;
  // A connection given up on may still report late; only until then does it count.
  let heeded = true;
  let recent: Uint8Array<ArrayBuffer>[] = [];
  const startup = startupWait(owner);
  owner.move({ type: 'socket-created' });
  listen(socket, owner, startup, {
    heeded: () => heeded,
    claimClose: () => {
      if (!heeded || !linked) return false;
      linked = false;
      return true;
    },
  });

  return {
    ready: startup.promise,
    get linked() {
      return linked;
    },
    isOpen: () => isOpen(socket),
    send(frame) {
      socket.send(frame);
      recent.push(frame);
      if (recent.length > RECENT_FRAMES) recent.shift();
    },
    sendEnd: () => socket.send(END_MESSAGE),
    settle: startup.settle,
    unlink() {
      linked = false;
    },
    close: () => socket.close(),
    drop() {
      heeded = false;
      linked = false;
      socket.close();
    },
    unsent() {
      const count = Math.min(recent.length, Math.ceil((socket.bufferedAmount ?? 0) / FRAME_BYTES));
      const frames = count > 0 ? recent.slice(-count) : [];
      recent = [];
      return frames;
    },
  };
}

interface StartupWait {
  readonly promise: Promise<void>;
  settle(failure: unknown): void;
  /** The connection opened: from now on the wait is for "ready". */
  opened(): void;
}

/** The wait for the connection to open, then for the service's "ready", each under its deadline. */
function startupWait(owner: ConnectionOwner): StartupWait {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let finish: ((failure: unknown) => void) | null = null;
  const settle = (failure: unknown) => {
    if (!finish) return;
    clearTimeout(timer);
    const done = finish;
    finish = null;
    if (failure === null) owner.move({ type: 'service-ready' });
    done(failure);
  };
  const promise = new Promise<void>((resolve, reject) => {
    finish = (failure) => (failure === null ? resolve() : reject(failure));
  });
  timer = setTimeout(() => settle(new Error(TEXTS.openTimeout)), OPEN_TIMEOUT_MS);
  return {
    promise,
    settle,
    opened() {
      if (!finish || owner.step() !== 'opening') return;
      clearTimeout(timer);
      owner.move({ type: 'socket-open' });
      timer = setTimeout(() => settle(new Error(TEXTS.readyTimeout)), READY_TIMEOUT_MS);
    },
  };
}

/** The socket's handlers: each reads what it needs when its event comes. */
function listen(
  socket: SpeechSocket,
  owner: ConnectionOwner,
  startup: StartupWait,
  link: { heeded(): boolean; claimClose(): boolean },
): void {
  socket.onopen = () => {
    if (link.heeded()) startup.opened();
  };
  socket.onmessage = (event) => {
    if (link.heeded()) handleMessage(event.data, owner, startup);
  };
  socket.onerror = () => {
    owner.log('cloud speech ws error event');
    if (!link.heeded()) return;
    const step = owner.step();
    if (step === 'opening') startup.settle(new Error(TEXTS.openFailed));
    else if (step === 'awaiting-ready') startup.settle(new Error(TEXTS.connectionFailed));
    owner.socketError();
  };
  socket.onclose = (event) => {
    const reason = limitServiceText(event.reason);
    owner.log(`ws close code=${event.code} clean=${event.wasClean} reason=${reason || '(empty)'}`);
    if (link.claimClose()) owner.closed(event.code);
  };
}

function handleMessage(data: unknown, owner: ConnectionOwner, startup: StartupWait): void {
  const message = decodeServiceMessage(data);
  switch (message.kind) {
    case 'unparsable':
      owner.unparsable(message.reason);
      return;
    case 'ready':
      if (owner.step() === 'awaiting-ready') startup.settle(null);
      return;
    case 'error': {
      const text = message.message !== '' ? message.message : TEXTS.serviceFailed;
      if (owner.step() === 'awaiting-ready') startup.settle(new Error(text));
      owner.serviceError(text);
      return;
    }
    case 'result':
      owner.result(message);
      return;
    case 'final':
      owner.final();
      return;
    case 'other':
      return;
  }
}
