import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import type { RecognitionStatus } from '../bridge';
import { BALANCE_TEXTS, TEXTS } from './texts';

/** The latest run as the user is told about it; the run moves it, the status is read from it. */
export type RunView =
  /** No run yet. */
  | { readonly kind: 'ready' }
  | { readonly kind: 'starting' }
  | { readonly kind: 'listening' }
  | { readonly kind: 'reconnecting' }
  /** `closed` once the connection closed during the stop: the stop still ends as planned. */
  | { readonly kind: 'stopping'; readonly closed: boolean }
  | { readonly kind: 'stopped' }
  /** A start that failed, a run that ended by a failure, or a start refused. */
  | { readonly kind: 'failed'; readonly text: string };

const STATUS_OF: Record<RunView['kind'], RecognitionStatus> = {
  ready: 'idle',
  starting: 'connecting',
  listening: 'listening',
  reconnecting: 'reconnecting',
  stopping: 'stopping',
  stopped: 'idle',
  failed: 'error',
};

const TEXT_OF: Record<Exclude<RunView['kind'], 'failed'>, string> = {
  ready: TEXTS.ready,
  starting: TEXTS.connecting,
  listening: TEXTS.listening,
  reconnecting: TEXTS.reconnecting,
  stopping: TEXTS.stopping,
  stopped: TEXTS.stopped,
};

export const statusOf = (view: RunView): RecognitionStatus =>
  view.kind === 'stopping' && view.closed ? 'idle' : STATUS_OF[view.kind];

export const textOf = (view: RunView): string => (view.kind === 'failed' ? view.text : TEXT_OF[view.kind]);

/** The visible status of the session: what it shows is derived from the latest run's view. */
export interface RunStatus {
  readonly view: ReadonlySignal<RunView>;
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  /** The run failed because the balance is used up: the purchase panel is the way on. */
  readonly balanceExhausted: ReadonlySignal<boolean>;
  show(view: RunView): void;
  /** A message of the service that could not be read: said in place of the text until the view changes. */
  showUnreadable(reason: string): void;
  /** The connection closed during a stop: the status reads idle, the text stays. */
  showClosedWhileStopping(): void;
}

export function createRunStatus(): RunStatus {
  const view = signal<RunView>({ kind: 'ready' });
  const unreadable = signal('');
  const status = computed(() => statusOf(view.value));
  const statusText = computed(() => unreadable.value || textOf(view.value));
  // A refusal during the start reads "Error: …", so the text is looked for, not compared.
  const balanceExhausted = computed(
    () => status.value === 'error' && BALANCE_TEXTS.some((text) => statusText.value.includes(text)),
  );
  return {
    view,
    status,
    statusText,
    balanceExhausted,
    show(next) {
      batch(() => {
        view.value = next;
        unreadable.value = '';
      });
    },
    showUnreadable(reason) {
      unreadable.value = TEXTS.unparsable + reason;
    },
    showClosedWhileStopping() {
      view.value = { kind: 'stopping', closed: true };
    },
  };
}
