import { describe, expect, it } from 'vitest';
import { connectionStep, FIRST_RUN_STATE, nextRunState, stopAsked, type RunEvent, type RunState } from '../src/session/lifecycle';

const starting = (step: 'preparing' | 'opening' | 'awaiting-ready' | 'starting-capture', failure: string | null = null): RunState => ({
  kind: 'starting',
  step,
  failure,
});
const live: RunState = { kind: 'live' };
const stopping = (awaitingFinal: boolean, duringStart = false): RunState => ({ kind: 'stopping', awaitingFinal, duringStart });
const ended = (stopped: boolean): RunState => ({ kind: 'ended', stopped });
const reconnecting = (attempt: number, phase: 'waiting' | 'ticket' | 'opening' | 'awaiting-ready'): RunState => ({
  kind: 'reconnecting',
  attempt,
  phase,
});

describe('run lifecycle', () => {
  const table: [name: string, from: RunState, event: RunEvent, to: RunState][] = [
    ['the connection is created', FIRST_RUN_STATE, { type: 'socket-created' }, starting('opening')],
    ['the connection opens', starting('opening'), { type: 'socket-open' }, starting('awaiting-ready')],
    ['the service is ready', starting('awaiting-ready'), { type: 'service-ready' }, starting('starting-capture')],
    ['capture started', starting('starting-capture'), { type: 'capture-started' }, live],
    ['a step out of order is ignored', starting('preparing'), { type: 'service-ready' }, starting('preparing')],
    ['a late open of a stopped run is ignored', stopping(false), { type: 'socket-open' }, stopping(false)],
    ['a failure during the start is kept for its next step', starting('awaiting-ready'), { type: 'stream-failed', text: 'a' }, starting('awaiting-ready', 'a')],
    ['the first failure wins', starting('awaiting-ready', 'a'), { type: 'stream-failed', text: 'b' }, starting('awaiting-ready', 'a')],
    ['a failure ends a live run', live, { type: 'stream-failed', text: 'a' }, ended(false)],
    ['a failure while stopping leaves the stop alone', stopping(true), { type: 'stream-failed', text: 'a' }, stopping(true)],
    ['a stop during the start', starting('opening'), { type: 'stop-requested' }, stopping(false, true)],
    ['a second stop keeps a stop during the start one', stopping(false, true), { type: 'stop-requested' }, stopping(false, true)],
    ['a stop while live', live, { type: 'stop-requested' }, stopping(false)],
    ['a second stop keeps the sent end message', stopping(true), { type: 'stop-requested' }, stopping(true)],
    ['the end message makes the stop wait for final', stopping(false), { type: 'end-sent' }, stopping(true)],
    ['no end message outside a stop', live, { type: 'end-sent' }, live],
    ['release after a stop', stopping(true), { type: 'released' }, ended(true)],
    ['release of a failed start', starting('opening', 'x'), { type: 'released' }, ended(false)],
    ['an ended run stays ended', ended(false), { type: 'stop-requested' }, ended(false)],
    ['a lost connection of a live run', live, { type: 'connection-lost' }, reconnecting(0, 'waiting')],
    ['a lost connection during the start is not reconnected', starting('awaiting-ready'), { type: 'connection-lost' }, starting('awaiting-ready')],
    ['a lost connection while stopping is not reconnected', stopping(true), { type: 'connection-lost' }, stopping(true)],
    ['an attempt begins', reconnecting(0, 'waiting'), { type: 'retry-started' }, reconnecting(1, 'ticket')],
    ['an attempt does not begin twice', reconnecting(1, 'ticket'), { type: 'retry-started' }, reconnecting(1, 'ticket')],
    ['the new connection is created', reconnecting(2, 'ticket'), { type: 'socket-created' }, reconnecting(2, 'opening')],
    ['the new connection opens', reconnecting(2, 'opening'), { type: 'socket-open' }, reconnecting(2, 'awaiting-ready')],
    ['the new connection is ready: live again', reconnecting(2, 'awaiting-ready'), { type: 'service-ready' }, live],
    ['a "ready" before the open is ignored', reconnecting(2, 'opening'), { type: 'service-ready' }, reconnecting(2, 'opening')],
    ['a failed attempt waits for the next', reconnecting(3, 'awaiting-ready'), { type: 'retry-failed' }, reconnecting(3, 'waiting')],
    ['no failure between attempts', reconnecting(3, 'waiting'), { type: 'retry-failed' }, reconnecting(3, 'waiting')],
    ['giving up ends the run', reconnecting(6, 'waiting'), { type: 'gave-up' }, ended(false)],
    ['giving up only while reconnecting', live, { type: 'gave-up' }, live],
    ['a stop while reconnecting ends at once', reconnecting(1, 'opening'), { type: 'stop-requested' }, ended(true)],
    ['a service or capture failure while reconnecting ends the run', reconnecting(1, 'awaiting-ready'), { type: 'stream-failed', text: 'a' }, ended(false)],
    ['release while reconnecting', reconnecting(1, 'waiting'), { type: 'released' }, ended(false)],
  ];

  it.each(table)('%s', (_name, from, event, to) => {
    expect(nextRunState(from, event)).toEqual(to);
  });

  it.each([
    [starting('opening'), false],
    [stopping(false), true],
    [ended(true), true],
    [ended(false), false],
  ])('stopAsked(%j) is %s', (state, asked) => {
    expect(stopAsked(state)).toBe(asked);
  });

  it.each([
    [starting('opening'), 'opening'],
    [starting('awaiting-ready'), 'awaiting-ready'],
    [starting('preparing'), null],
    [reconnecting(1, 'opening'), 'opening'],
    [reconnecting(1, 'awaiting-ready'), 'awaiting-ready'],
    [reconnecting(1, 'ticket'), null],
    [live, null],
  ])('connectionStep(%j) is %s', (state, step) => {
    expect(connectionStep(state)).toBe(step);
  });
});
