// The life of one recognition run, from the start button to its release, as one state machine.
// The controller moves a run only through `nextRunState`; an event that does not apply to the
// run's state leaves it unchanged, which is how late events of an old run come to nothing.

/** The steps of a start, in order. */
export type StartStep =
  /** Asking whether capture is possible, and for a ticket. */
  | 'preparing'
  /** The connection was created and is not open yet. */
  | 'opening'
  /** The connection is open; the service has not said "ready" yet. */
  | 'awaiting-ready'
  /** The service is ready; capture is being started. */
  | 'starting-capture';

/** The steps of one attempt to reconnect, after the wait before it. */
export type ReconnectPhase = 'waiting' | 'ticket' | 'opening' | 'awaiting-ready';

export type RunState =
  /**
   * On its way to "listening". `failure` is a stream failure that arrived meanwhile (an
   * unexpected close, a service or capture error); the start fails with it at its next step.
   */
  | { readonly kind: 'starting'; readonly step: StartStep; readonly failure: string | null }
  /** Capture runs and frames are streamed. */
  | { readonly kind: 'live' }
  /**
   * The connection was lost in the middle of the run. Capture goes on and frames are kept until
   * a new connection is ready. `attempt` counts the attempts begun so far; `phase` is where the
   * current one is, or 'waiting' between attempts.
   */
  | { readonly kind: 'reconnecting'; readonly attempt: number; readonly phase: ReconnectPhase }
  /**
   * A stop was asked for; `awaitingFinal` once the end message went to the service.
   * `duringStart` when the run had not reached "listening": nothing is left to finish then.
   */
  | { readonly kind: 'stopping'; readonly awaitingFinal: boolean; readonly duringStart: boolean }
  /** Released: nothing of the run is held any more. `stopped` when a stop had been asked for. */
  | { readonly kind: 'ended'; readonly stopped: boolean };

export type RunEvent =
  | { readonly type: 'socket-created' }
  | { readonly type: 'socket-open' }
  | { readonly type: 'service-ready' }
  | { readonly type: 'capture-started' }
  | { readonly type: 'stream-failed'; readonly text: string }
  /** The connection of a live run closed or failed without a stop or a service error. */
  | { readonly type: 'connection-lost' }
  | { readonly type: 'retry-started' }
  | { readonly type: 'retry-failed' }
  /** Reconnecting took too long; the run ends as after any failure. */
  | { readonly type: 'gave-up' }
  | { readonly type: 'stop-requested' }
  | { readonly type: 'end-sent' }
  | { readonly type: 'released' };

export const FIRST_RUN_STATE: RunState = { kind: 'starting', step: 'preparing', failure: null };

const advance = (state: RunState, from: StartStep, to: StartStep): RunState =>
  state.kind === 'starting' && state.step === from ? { ...state, step: to } : state;

const advanceRetry = (state: RunState, from: ReconnectPhase, to: ReconnectPhase): RunState =>
  state.kind === 'reconnecting' && state.phase === from ? { ...state, phase: to } : state;

export function nextRunState(state: RunState, event: RunEvent): RunState {
  switch (event.type) {
    case 'socket-created':
      return state.kind === 'reconnecting'
        ? advanceRetry(state, 'ticket', 'opening')
        : advance(state, 'preparing', 'opening');
    case 'socket-open':
      return state.kind === 'reconnecting'
        ? advanceRetry(state, 'opening', 'awaiting-ready')
        : advance(state, 'opening', 'awaiting-ready');
    case 'service-ready':
      // A new connection carries the run on; capture never stopped.
      if (state.kind === 'reconnecting') return state.phase === 'awaiting-ready' ? { kind: 'live' } : state;
      return advance(state, 'awaiting-ready', 'starting-capture');
    case 'capture-started':
      return state.kind === 'starting' && state.step === 'starting-capture' ? { kind: 'live' } : state;
    case 'stream-failed':
      if (state.kind === 'starting') return state.failure === null ? { ...state, failure: event.text } : state;
      // A live run must not go on unseen; the controller releases it.
      if (state.kind === 'live' || state.kind === 'reconnecting') return { kind: 'ended', stopped: false };
      return state;
    case 'connection-lost':
      return state.kind === 'live' ? { kind: 'reconnecting', attempt: 0, phase: 'waiting' } : state;
    case 'retry-started':
      return state.kind === 'reconnecting' && state.phase === 'waiting'
        ? { kind: 'reconnecting', attempt: state.attempt + 1, phase: 'ticket' }
        : state;
    case 'retry-failed':
      return state.kind === 'reconnecting' && state.phase !== 'waiting' ? { ...state, phase: 'waiting' } : state;
    case 'gave-up':
      return state.kind === 'reconnecting' ? { kind: 'ended', stopped: false } : state;
    case 'stop-requested':
      if (state.kind === 'starting' || state.kind === 'live') {
        return { kind: 'stopping', awaitingFinal: false, duringStart: state.kind === 'starting' };
      }
      // Without a connection there is no last sentence to wait for: the run ends at once.
      if (state.kind === 'reconnecting') return { kind: 'ended', stopped: true };
      return state;
    case 'end-sent':
      return state.kind === 'stopping' ? { ...state, awaitingFinal: true } : state;
    case 'released':
      return state.kind === 'ended' ? state : { kind: 'ended', stopped: state.kind === 'stopping' };
  }
}

/** A stop was asked for this run, whether or not it has ended since. */
export const stopAsked = (state: RunState): boolean =>
  state.kind === 'stopping' || (state.kind === 'ended' && state.stopped);

/** The step the start is waiting in, or null when the run is not starting. */
export const startStep = (state: RunState): StartStep | null => (state.kind === 'starting' ? state.step : null);

/** Where a connection being set up is, whether for the start or for a reconnect; else null. */
export function connectionStep(state: RunState): 'opening' | 'awaiting-ready' | null {
  const step = state.kind === 'starting' ? state.step : state.kind === 'reconnecting' ? state.phase : null;
  return step === 'opening' || step === 'awaiting-ready' ? step : null;
}
