// A main view's session on a fake host and fake sockets, with the clock under the test's control:
// the composed run as the session test files drive it.
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { createAccount } from '../src/account/account';
import { listenForSessionRequests } from '../src/app/session-requests';
import { createViewState } from '../src/app/view-state';
import { deferred, FakeShell } from '../src/bridge/fake';
import type { SubtitleUpdate, User } from '../src/bridge';
import { createSession } from '../src/session/session';
import { createSettingsStore, SETTINGS_KEY } from '../src/settings/settings';
import { FakeSocket } from './fake-socket';
import { MemoryStorage, settle } from './helpers';

export { settle };

export const USER: User = { email: 'li@example.com', speechMinutes: 600 };
export const SERVER = 'https://speech.example:8443/api';

interface Options {
  signedIn?: boolean;
  labels?: string[];
  serverUrl?: string;
}

/** Fake timers from a fixed moment, for every test of the file that calls this. */
export function useFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2025-06-01T08:00:00Z') });
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}

/** The session wired as the main view wires it: with the overlay's requests and an account. */
export function setup({ signedIn = true, labels, serverUrl = SERVER }: Options = {}) {
  const shell = new FakeShell(labels);
  shell.handle('desktop_speech_session', () => ({ ticket: 'ticket 1/2+3' }));
  shell.handle('desktop_logout', () => null);
  const host = shell.host('main');
  const settings = createSettingsStore(
    new MemoryStorage({ [SETTINGS_KEY]: JSON.stringify({ serverUrl, sourceLanguage: 'en', targetLanguage: 'zh' }) }),
  );
  const view = createViewState();
  view.checkingSession.value = false;
  view.user.value = signedIn ? USER : null;
  const sockets: FakeSocket[] = [];
  const session = createSession({
    host,
    settings,
    view,
    openSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
  });
  listenForSessionRequests(host, session);
  const account = createAccount({ host, settings, view, session });
  const state = () => [session.status.value, session.statusText.value];
  const updates = () =>
    shell.emitted.filter((e) => e.event === 'subtitle:update').map((e) => e.payload as SubtitleUpdate);
  const logs = () => shell.argsOf('client_log').map((a) => a.message);
  const count = (command: 'stop_system_audio' | 'start_system_audio' | 'desktop_speech_session') =>
    shell.argsOf(command).length;
  const frame = (fill = 7) => new Array<number>(1920).fill(fill);
  return { shell, host, settings, view, session, account, sockets, state, updates, logs, count, frame };
}

export type Setup = ReturnType<typeof setup>;

/** Starts a run and lets it reach "listening". */
export async function listening(t: Setup): Promise<FakeSocket> {
  const start = t.session.startRecognition();
  await settle();
  const socket = t.sockets.at(-1)!;
  socket.open();
  socket.receive({ event: 'ready' });
  await settle();
  await start;
  expect(t.state()).toEqual(['listening', '正在识别电脑声音']);
  return socket;
}

/** A result message of the service, with the spaces around its texts that the page trims. */
export const result = (targetText: string, sentenceEnd: unknown = true, sentenceId?: unknown) => ({
  event: 'result',
  sourceText: ` src ${targetText} `,
  targetText: ` ${targetText} `,
  sentenceEnd,
  ...(sentenceId === undefined ? {} : { sentenceId }),
});

/** A start whose ticket request has not been answered. */
export function hangingTicket(t: Setup) {
  const ticket = deferred<{ ticket: string }>();
  t.shell.handle('desktop_speech_session', () => ticket.promise);
  const start = t.session.startRecognition();
  return { ticket, start };
}
