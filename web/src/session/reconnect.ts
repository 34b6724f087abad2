import type { RunEvent, RunState } from './lifecycle';
import { ABORTED } from './connection';
import { limitServiceText } from './speech-protocol';
import { failureText } from './texts';

/** Waits before each attempt to reconnect; the last one repeats. */
export const RECONNECT_DELAYS_MS = [1000, 2000, 4000, 8000, 15000] as const;
/** From the loss of the connection; a run not reconnected by then ends. */
export const RECONNECT_GIVE_UP_MS = 60000;

/** What reconnecting needs of its run; every step is driven by the run's lifecycle. */
export interface ReconnectDeps {
  state(): RunState;
  move(event: RunEvent): void;
  log(message: string): void;
  /** Gives the lost connection up and keeps its unsent frames; answers how many frames are kept. */
  dropLost(): number;
  /** Asks for a ticket and connects; resolves once the service is ready, with whether the run is live on it. */
  connect(): Promise<boolean>;
  /** Gives up the connection of an attempt that failed. */
  dropFailed(): void;
  /** The connection was lost and reconnecting has begun. */
  lost(): void;
  /** A new connection carries the run on: the kept frames go first. */
  reconnected(attempt: number): void;
  /** Reconnecting took too long: the run ends as after any failure. */
  gaveUp(): void;
}

/** Losing the connection of a live run: waiting, new tickets and connections, until one is ready or time is up. */
export interface Reconnect {
  lose(cause: string): void;
  /** Cancels the timers; the run is being released. */
  end(): void;
}

export function createReconnect(deps: ReconnectDeps): Reconnect {
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let giveUpTimer: ReturnType<typeof setTimeout> | undefined;

  const scheduleRetry = () => {
    const state = deps.state();
    if (state.kind !== 'reconnecting') return;
    const delay = RECONNECT_DELAYS_MS[Math.min(state.attempt, RECONNECT_DELAYS_MS.length - 1)]!;
    retryTimer = setTimeout(() => void retry(delay), delay);
  };

  const retry = async (waited: number) => {
    deps.move({ type: 'retry-started' });
    const state = deps.state();
    if (state.kind !== 'reconnecting') return;
    const attempt = state.attempt;
    deps.log(`reconnect attempt ${attempt} after ${waited} ms`);
    try {
      if (!(await deps.connect())) return;
      clearTimeout(giveUpTimer);
      deps.reconnected(attempt);
    } catch (error) {
      if (error === ABORTED || deps.state().kind !== 'reconnecting') return;
      deps.log(`reconnect attempt ${attempt} failed: ${limitServiceText(failureText(error))}`);
      deps.dropFailed();
      deps.move({ type: 'retry-failed' });
      scheduleRetry();
    }
  };

  const giveUp = () => {
    const state = deps.state();
    if (state.kind !== 'reconnecting') return;
    deps.move({ type: 'gave-up' });
    deps.log(`reconnect gave up after ${state.attempt} attempts`);
    deps.gaveUp();
  };

  return {
    lose(cause) {
      deps.move({ type: 'connection-lost' });
      if (deps.state().kind !== 'reconnecting') return;
      const kept = deps.dropLost();
      deps.log(`speech connection lost (${cause}); reconnecting, ${kept} frames kept`);
      deps.lost();
      giveUpTimer = setTimeout(giveUp, RECONNECT_GIVE_UP_MS);
      scheduleRetry();
    },
    end() {
      clearTimeout(retryTimer);
      clearTimeout(giveUpTimer);
    },
  };
}
