import type {
  CommandName,
  CommandResult,
  EventName,
  Events,
  InvokeArgs,
  Monitor,
  OperationName,
  Operations,
  PageEventName,
  PageEvents,
  PageMessage,
  PhysicalPosition,
  PhysicalSize,
  WindowInfo,
  WindowLabel,
} from './protocol';

export type Unlisten = () => void;
export type EventHandler<E extends EventName> = (payload: Events[E]) => void;

/** The window operations the page uses, on one window named by its label. */
export interface WindowHandle {
  readonly label: string;
  currentMonitor(): Promise<Monitor | null>;
  outerPosition(): Promise<PhysicalPosition>;
  outerSize(): Promise<PhysicalSize>;
  setPosition(position: PhysicalPosition): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

/**
 * What the page sees of the host. A failed command or operation rejects with the host's error
 * string itself (a string, not an Error), so it can be shown unchanged.
 */
export interface Host {
  /** Label of the window this page runs in. */
  readonly label: string;
  invoke<K extends CommandName>(command: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>>;
  /** Receives the event from whichever window or the host sent it. */
  listen<E extends EventName>(event: E, handler: EventHandler<E>): Unlisten;
  unlisten<E extends EventName>(event: E, handler: EventHandler<E>): void;
  /** Sends a page event to every page, this one included. */
  emit<E extends PageEventName>(event: E, payload: PageEvents[E]): void;
  emitTo<E extends PageEventName>(target: WindowLabel, event: E, payload: PageEvents[E]): void;
  listWindows(): Promise<WindowInfo[]>;
  availableMonitors(): Promise<Monitor[]>;
  window(label: string): WindowHandle;
  currentWindow(): WindowHandle;
}

/** Turns any rejection into the text to show; host failures already are strings. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Shared by the real bridge and the fake host: listener bookkeeping and delivery. */
export class EventListeners {
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  /** Adds a handler; true when it is the event's first. */
  add(event: string, handler: (payload: never) => void): boolean {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const first = set.size === 0;
    set.add(handler as (payload: unknown) => void);
    return first;
  }

  /** Removes a handler; true when it was the event's last. */
  remove(event: string, handler: (payload: never) => void): boolean {
    const set = this.handlers.get(event);
    if (!set?.delete(handler as (payload: unknown) => void)) return false;
    return set.size === 0;
  }

  deliver(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    // A copy, so a handler that unlistens during delivery does not disturb the loop.
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One faulty listener must not keep the event from the others.
        console.error(`listener of ${event} failed:`, error);
      }
    }
  }
}

type Operate = <O extends OperationName>(
  window: string,
  op: O,
  args?: Operations[O]['args'],
) => Promise<Operations[O]['result']>;

/** Builds the window handles on top of one generic operation call. */
export function windowHandle(label: string, operate: Operate): WindowHandle {
  const action = (op: OperationName) => async () => {
    await operate(label, op);
  };
  return {
    label,
    currentMonitor: () => operate(label, 'currentMonitor'),
    outerPosition: () => operate(label, 'outerPosition'),
    outerSize: () => operate(label, 'outerSize'),
    setPosition: async (position) => {
      await operate(label, 'setPosition', { x: position.x, y: position.y });
    },
    setSize: async (size) => {
      await operate(label, 'setSize', { width: size.width, height: size.height });
    },
    show: action('show'),
    hide: action('hide'),
    setFocus: action('setFocus'),
    minimize: action('minimize'),
    toggleMaximize: action('toggleMaximize'),
    close: action('close'),
    startDragging: action('startDragging'),
  };
}

/** The parts of the page's global object the bridge uses. */
export interface BridgeWindow {
  __PARLIVO__?: { label?: unknown };
  __parlivoBridge?: { receive(message: unknown): void };
  webkit?: { messageHandlers?: { parlivo?: { postMessage(text: string): void } } };
  chrome?: {
    webview?: {
      postMessage(text: string): void;
      addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
    };
  };
}

export const UNAVAILABLE_ERROR = 'host bridge unavailable';

/** The label the host injected before any script ran; "main" when there is none. */
export function windowLabel(win: BridgeWindow): string {
  const label = win.__PARLIVO__?.label;
  return typeof label === 'string' && label !== '' ? label : 'main';
}

/** Posts a message on the web view's channel: WebKit's handler or WebView2's; false without either. */
function messagePoster(win: BridgeWindow): (message: PageMessage) => boolean {
  return (message) => {
    const text = JSON.stringify(message);
    const webkit = win.webkit?.messageHandlers?.parlivo;
    if (webkit) {
      webkit.postMessage(text);
      return true;
    }
    const webview = win.chrome?.webview;
    if (webview) {
      webview.postMessage(text);
      return true;
    }
    return false;
  };
}

/**
 * Connects this page to the host through the web view's message channel. Installs
 * `__parlivoBridge.receive`, through which the host delivers answers and events.
 */
export function createHostBridge(win: BridgeWindow): Host {
  const label = windowLabel(win);
  const listeners = new EventListeners();
  const pending = new Map<number, { resolve(value: unknown): void; reject(error: string): void }>();
  let nextId = 1;

  const post = messagePoster(win);

  const request = (
    message: { cmd: string; args: unknown } | { op: string; window: string; args: unknown },
  ): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        if (!post({ id, ...message })) {
          pending.delete(id);
          reject(UNAVAILABLE_ERROR);
        }
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });

  const receive = (message: unknown): void => {
    if (typeof message !== 'object' || message === null) return;
    const m = message as Partial<Record<'id' | 'ok' | 'value' | 'error' | 'event' | 'payload', unknown>>;
    if (typeof m.id === 'number' && typeof m.ok === 'boolean') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value ?? null);
      else call.reject(typeof m.error === 'string' ? m.error : String(m.error));
      return;
    }
    if (typeof m.event === 'string') {
      listeners.deliver(m.event, m.payload ?? null);
    }
  };

  const unlisten = (event: string, handler: (payload: never) => void): void => {
    if (listeners.remove(event, handler)) post({ listen: event, on: false });
  };

  win.__parlivoBridge = { receive };
  win.chrome?.webview?.addEventListener('message', (event) => receive(event.data));

  const operate: Operate = (window, op, args) =>
    request({ op, window, args: args ?? {} }) as Promise<never>;

  return {
    label,
    invoke: (command, ...args) =>
      request({ cmd: command, args: args[0] ?? {} }) as Promise<never>,
    listen(event, handler) {
      // The host sends its frequent events only to pages that say they listen.
      if (listeners.add(event, handler)) post({ listen: event, on: true });
      return () => unlisten(event, handler);
    },
    unlisten: (event, handler) => unlisten(event, handler),
    emit(event, payload) {
      post({ event, payload });
    },
    emitTo(target, event, payload) {
      post({ event, payload, target });
    },
    listWindows: () => operate(label, 'listWindows'),
    availableMonitors: () => operate(label, 'availableMonitors'),
    window: (target) => windowHandle(target, operate),
    currentWindow: () => windowHandle(label, operate),
  };
}
