import { describe, expect, it, vi } from 'vitest';
import { createHostBridge, UNAVAILABLE_ERROR, type BridgeWindow, type Host } from '../src/bridge';
import { deferred, FakeShell } from '../src/bridge/fake';
import { flush } from './helpers';

/** A page global with the Linux message channel; records what the page posts. */
function webkitWindow(label?: string) {
  const posted: unknown[] = [];
  const win: BridgeWindow = {
    webkit: { messageHandlers: { parlivo: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
  };
  if (label !== undefined) win.__PARLIVO__ = { label };
  const receive = (message: unknown) => win.__parlivoBridge!.receive(message);
  return { win, posted, receive };
}

describe('host bridge wire format', () => {
  it('takes the label the host injected, and "main" without one', () => {
    expect(createHostBridge(webkitWindow('overlay').win).label).toBe('overlay');
    expect(createHostBridge(webkitWindow().win).label).toBe('main');
  });

  it('posts commands with their arguments and settles each call by its id', async () => {
    const { win, posted, receive } = webkitWindow('main');
    const host = createHostBridge(win);
    const session = host.invoke('desktop_session', { serverUrl: 'https://a.example' });
    const logout = host.invoke('desktop_logout');
    expect(posted).toEqual([
      { id: 1, cmd: 'desktop_session', args: { serverUrl: 'https://a.example' } },
      { id: 2, cmd: 'desktop_logout', args: {} },
    ]);
    // Answers may come in any order.
    receive({ id: 2, ok: false, error: 'invalid args `x` of command desktop_logout: 登录已过期' });
    receive({ id: 1, ok: true, value: { user: { email: 'a@b.c' } } });
    await expect(session).resolves.toEqual({ user: { email: 'a@b.c' } });
    await expect(logout).rejects.toBe('invalid args `x` of command desktop_logout: 登录已过期');
  });

  it('posts window operations naming the target window', async () => {
    const { win, posted, receive } = webkitWindow('main');
    const host = createHostBridge(win);
    void host.window('overlay').setPosition({ x: 510, y: 824 });
    void host.currentWindow().startDragging();
    void host.listWindows();
    expect(posted).toEqual([
      { id: 1, op: 'setPosition', window: 'overlay', args: { x: 510, y: 824 } },
      { id: 2, op: 'startDragging', window: 'main', args: {} },
      { id: 3, op: 'listWindows', window: 'main', args: {} },
    ]);
    const monitor = host.currentWindow().currentMonitor();
    receive({ id: 4, ok: true, value: null });
    await expect(monitor).resolves.toBeNull();
  });

  it('posts page events to all pages or to one target', () => {
    const { win, posted } = webkitWindow('overlay');
    const host = createHostBridge(win);
    host.emit('overlay:stop', null);
    host.emitTo('main', 'overlay:return', null);
    expect(posted).toEqual([
      { event: 'overlay:stop', payload: null },
      { event: 'overlay:return', payload: null, target: 'main' },
    ]);
  });

  it('hands events to the listeners of that name until they unlisten, telling the host the first and last', () => {
    const { win, posted, receive } = webkitWindow('main');
    const host = createHostBridge(win);
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stop = host.listen('audio-error', first);
    host.listen('audio-error', second);
    host.listen('audio-state', other);
    receive({ event: 'audio-error', payload: '无法打开音频设备' });
    stop();
    host.unlisten('audio-error', second);
    receive({ event: 'audio-error', payload: 'again' });
    expect(first.mock.calls).toEqual([['无法打开音频设备']]);
    expect(second.mock.calls).toEqual([['无法打开音频设备']]);
    expect(other).not.toHaveBeenCalled();
    expect(posted).toEqual([
      { listen: 'audio-error', on: true },
      { listen: 'audio-state', on: true },
      { listen: 'audio-error', on: false },
    ]);
    // Removing a handler twice tells the host nothing more.
    stop();
    expect(posted).toHaveLength(3);
  });

  it('keeps delivering to the other listeners when one throws', () => {
    const { win, receive } = webkitWindow('main');
    const host = createHostBridge(win);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    host.listen('tray:open-settings', () => {
      throw new Error('broken');
    });
    host.listen('tray:open-settings', after);
    receive({ event: 'tray:open-settings', payload: null });
    expect(after).toHaveBeenCalledWith(null);
    errors.mockRestore();
  });

  it('uses the Windows channel when that is the one the web view offers', async () => {
    const posted: unknown[] = [];
    let deliver: (event: { data: unknown }) => void = () => undefined;
    const win: BridgeWindow = {
      __PARLIVO__: { label: 'main' },
      chrome: {
        webview: {
          postMessage: (text) => posted.push(JSON.parse(text)),
          addEventListener: (_type, listener) => {
            deliver = listener;
          },
        },
      },
    };
    const host = createHostBridge(win);
    const frames = vi.fn();
    host.listen('audio-frame', frames);
    const supported = host.invoke('capture_supported');
    expect(posted).toEqual([{ listen: 'audio-frame', on: true }, { id: 1, cmd: 'capture_supported', args: {} }]);
    deliver({ data: { id: 1, ok: true, value: true } });
    deliver({ data: { event: 'audio-frame', payload: [1, 2, 3] } });
    await expect(supported).resolves.toBe(true);
    expect(frames).toHaveBeenCalledWith([1, 2, 3]);
  });

  it('rejects calls when no host channel exists', async () => {
    const host = createHostBridge({});
    await expect(host.invoke('capture_supported')).rejects.toBe(UNAVAILABLE_ERROR);
    expect(() => host.emit('overlay:stop', null)).not.toThrow();
  });
});

describe('typed map', () => {
  // Checked by the type checker (npm run build): each line must be a compile error.
  it('turns misspelt names and wrong argument shapes into compile errors', () => {
    const host = new FakeShell().host('main');
    const misuses = () => {
      // @ts-expect-error misspelt command
      void host.invoke('desktop_Login', { request: { serverUrl: '', email: '', password: '' } });
      // @ts-expect-error serverUrl is a top-level argument of desktop_session
      void host.invoke('desktop_session', { request: { serverUrl: 'x' } });
      // @ts-expect-error client_log needs its message
      void host.invoke('client_log');
      // @ts-expect-error the host's own events are not sent by pages
      host.emit('audio-frame', []);
      // @ts-expect-error wrong payload
      host.emit('subtitle:update', null);
      // @ts-expect-error unknown event
      host.listen('tray:open-setting', () => undefined);
    };
    expect(misuses).toBeTypeOf('function');
  });
});

/** The real bridge wired to the fake host through the wire format, as a browser page would be. */
function wiredPage(shell: FakeShell, label: string): Host {
  const win: BridgeWindow = { __PARLIVO__: { label } };
  const post = shell.connectWire(label, (message) => win.__parlivoBridge!.receive(message));
  win.webkit = { messageHandlers: { parlivo: { postMessage: post } } };
  return createHostBridge(win);
}

describe.each([
  { kind: 'fake host in process', page: (shell: FakeShell, label: string) => shell.host(label) },
  { kind: 'real bridge over the fake host wire', page: wiredPage },
])('$kind', ({ page }) => {
  it('answers scripted commands and passes failures through unchanged', async () => {
    const shell = new FakeShell();
    shell.handle('desktop_login', ({ request }) => {
      if (request.password !== 'secret-pass') throw '邮箱或密码错误';
      return { user: { email: request.email, speechMinutes: 5 } };
    });
    const host = page(shell, 'main');
    const request = { serverUrl: 'https://s.example', email: 'a@b.c', password: 'secret-pass' };
    await expect(host.invoke('desktop_login', { request })).resolves.toEqual({
      user: { email: 'a@b.c', speechMinutes: 5 },
    });
    await expect(
      host.invoke('desktop_login', { request: { ...request, password: 'wrong' } }),
    ).rejects.toBe('邮箱或密码错误');
    await expect(host.invoke('desktop_billing_plans', { serverUrl: 'x' })).rejects.toBe(
      'command desktop_billing_plans not found',
    );
    expect(shell.argsOf('desktop_login').map((a) => a.request.password)).toEqual([
      'secret-pass',
      'wrong',
    ]);
  });

  it('holds an answer back until the test releases it', async () => {
    const shell = new FakeShell();
    const answer = deferred<{ user: { email: string } }>();
    shell.handle('desktop_session', () => answer.promise);
    const host = page(shell, 'main');
    let settled = false;
    const call = host.invoke('desktop_session', { serverUrl: 'x' }).then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    answer.resolve({ user: { email: 'late@b.c' } });
    await call;
    expect(settled).toBe(true);
  });

  it('delivers page events to every page, the sender included, or to the target only', async () => {
    const shell = new FakeShell();
    const main = page(shell, 'main');
    const overlay = page(shell, 'overlay');
    const seen: string[] = [];
    main.listen('overlay:stop', () => seen.push('main'));
    overlay.listen('overlay:stop', () => seen.push('overlay'));
    overlay.emit('overlay:stop', null);
    await flush();
    expect(seen.sort()).toEqual(['main', 'overlay']);
    seen.length = 0;
    overlay.emitTo('main', 'overlay:stop', null);
    await flush();
    expect(seen).toEqual(['main']);
    expect(shell.emitted.map((e) => e.target)).toEqual([undefined, 'main']);
  });

  it('delivers host events and runs window operations on the named window', async () => {
    const shell = new FakeShell();
    const main = page(shell, 'main');
    const tray = vi.fn();
    main.listen('tray:open-settings', tray);
    shell.hostEmit('tray:open-settings', null);
    await flush();
    expect(tray).toHaveBeenCalledWith(null);

    await main.window('overlay').setPosition({ x: 10, y: 20 });
    await main.window('overlay').show();
    await main.currentWindow().toggleMaximize();
    expect(shell.window('overlay')).toMatchObject({ visible: true, position: { x: 10, y: 20 } });
    expect(shell.window('main').maximized).toBe(true);
    expect(await main.listWindows()).toEqual([
      { label: 'main', visible: true },
      { label: 'overlay', visible: true },
    ]);
    await expect(main.window('settings').show()).rejects.toBe('window settings not found');
  });
});
