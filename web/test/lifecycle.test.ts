import { describe, expect, it } from 'vitest';
import { FIRST_RUN_STATE, nextRunState, stopAsked, type RunEvent, type RunState } from '../src/session/lifecycle';

const starting = (step: 'preparing' | 'opening' | 'awaiting-ready' | 'starting-capture', failure: string | null = null): RunState => ({
  kind: 'starting',
  step,
  failure,
});
const live: RunState = { kind: 'live' };
const stopping = (awaitingFinal: boolean, duringStart = false): RunState => ({ kind: 'stopping', awaitingFinal, duringStart });
const ended = (stopped: boolean): RunState => ({ kind: 'ended', stopped });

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
});
