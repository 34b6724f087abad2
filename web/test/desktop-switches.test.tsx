import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import { FakeShell } from '../src/bridge/fake';
import type { SubtitleUpdate } from '../src/bridge';
import { PREFERENCES_KEY } from '../src/settings/preferences';
import { SETTINGS_KEY } from '../src/settings/settings';
import { MainView } from '../src/views/main/MainView';
import { FakeSocket } from './fake-socket';
import { MemoryStorage, settle } from './helpers';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2025-06-01T08:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

/** The main window, signed in, on a fake host; `script` answers commands before the page starts. */
async function mainWindow(storage = new MemoryStorage(), script: (shell: FakeShell) => void = () => {}) {
  const shell = new FakeShell();
  shell.handle('desktop_session', () => ({ user: { email: 'li@example.com', speechMinutes: 600 } }));
  shell.handle('desktop_speech_session', () => ({ ticket: 't' }));
  script(shell);
  const sockets: FakeSocket[] = [];
  const app = createMainApp(shell.host('main'), storage, (url) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    return socket;
  });
  const root = document.createElement('div');
  document.body.append(root);
  render(<MainView app={app} />, root);
  await settle();
  const press = async (action: 'toggle-recognition' | 'toggle-overlay') => {
    shell.hostEmit('shortcut:pressed', { action });
    await settle();
  };
  const openSettings = async () => {
    app.view.settingsOpen.value = true;
    await settle();
  };
  const switchOf = (name: string) =>
    [...root.querySelectorAll<HTMLLabelElement>('.setting-switch')]
      .find((label) => label.textContent?.includes(name))
      ?.querySelector('input') ?? null;
  const toggle = async (input: HTMLInputElement) => {
    input.checked = !input.checked;
    input.dispatchEvent(new Event('change'));
    await settle();
  };
  const ready = async () => {
    sockets.at(-1)!.open();
    sockets.at(-1)!.receive({ event: 'ready' });
    await settle();
  };
  return { shell, app, root, storage, press, openSettings, switchOf, toggle, ready };
}

describe('global shortcuts', () => {
  it.each([
    ['nothing stored', {}, [{ state: 'on' }]],
    ['switched on', { [PREFERENCES_KEY]: '{"globalShortcuts":true}' }, [{ state: 'on' }]],
    ['switched off', { [PREFERENCES_KEY]: '{"globalShortcuts":false}' }, []],
    ['an unreadable record', { [PREFERENCES_KEY]: '{' }, [{ state: 'on' }]],
  ])('with %s, registers what the stored switch says at start', async (_, stored, calls) => {
    const w = await mainWindow(new MemoryStorage(stored));
    expect(w.shell.argsOf('set_global_shortcuts')).toEqual(calls);
    expect(w.storage.writes).toEqual([{ key: SETTINGS_KEY, value: expect.any(String) }]);
  });

  it('Ctrl+Alt+S starts a run, and stops it when pressed again', async () => {
    const w = await mainWindow();
    await w.press('toggle-recognition');
    expect(w.app.session.status.value).toBe('connecting');
    await w.ready();
    expect(w.app.session.status.value).toBe('listening');
    expect(w.shell.window('overlay').visible).toBe(true);
    await w.press('toggle-recognition');
    expect(w.app.session.status.value).toBe('stopping');
    // A press while the run is stopping does not start another one.
    await w.press('toggle-recognition');
    expect(w.shell.argsOf('desktop_speech_session')).toHaveLength(1);
  });

  it('Ctrl+Alt+S does nothing before sign-in', async () => {
    const w = await mainWindow(new MemoryStorage(), (shell) =>
      shell.handle('desktop_session', () => {
        throw 'not signed in';
      }),
    );
    await w.press('toggle-recognition');
    expect(w.app.session.status.value).toBe('idle');
    expect(w.shell.argsOf('desktop_speech_session')).toHaveLength(0);
  });

  it('Ctrl+Alt+H hides and shows the overlay during a run only', async () => {
    const w = await mainWindow();
    await w.press('toggle-overlay');
    expect(w.shell.window('overlay').visible).toBe(false);
    await w.press('toggle-recognition');
    await w.ready();
    expect(w.shell.window('overlay').visible).toBe(true);
    await w.press('toggle-overlay');
    expect(w.shell.window('overlay').visible).toBe(false);
    await w.press('toggle-overlay');
    expect(w.shell.window('overlay').visible).toBe(true);
    expect(w.app.session.status.value).toBe('listening');
  });

  it('says which shortcuts another program holds, and that Wayland has none', async () => {
    let answer = { taken: ['toggle-recognition'], unsupported: [] as string[] };
    const w = await mainWindow(new MemoryStorage(), (shell) =>
      shell.handle('set_global_shortcuts', ({ state }) =>
        (state === 'on' ? answer : { taken: [], unsupported: [] }) as never,
      ),
    );
    await w.openSettings();
    const notice = () => w.root.querySelector('.shortcut-settings .setting-notice')?.textContent ?? null;
    expect(notice()).toBe('Ctrl+Alt+S 已被其他程序占用，请先在该程序中释放');
    await w.toggle(w.switchOf('全局快捷键')!);
    expect(w.shell.argsOf('set_global_shortcuts').at(-1)).toEqual({ state: 'off' });
    expect(notice()).toBeNull();
    answer = { taken: [], unsupported: ['toggle-recognition', 'toggle-overlay'] };
    await w.toggle(w.switchOf('全局快捷键')!);
    expect(notice()).toBe('当前桌面环境不支持全局快捷键');
  });

  it('keeps the switch in its own record, leaving the settings record alone', async () => {
    const w = await mainWindow();
    await w.openSettings();
    const input = w.switchOf('全局快捷键')!;
    expect(input.checked).toBe(true);
    await w.toggle(input);
    expect(w.storage.values.get(PREFERENCES_KEY)).toBe('{"globalShortcuts":false}');
    expect(w.storage.writes.filter((write) => write.key === SETTINGS_KEY)).toHaveLength(1);
    expect(w.shell.argsOf('set_global_shortcuts')).toEqual([{ state: 'on' }, { state: 'off' }]);
    // The next start reads it back.
    document.body.innerHTML = '';
    const again = await mainWindow(w.storage);
    expect(again.shell.argsOf('set_global_shortcuts')).toEqual([]);
  });
});

describe('start with the computer', () => {
  it('shows what the system holds and changes it through the host', async () => {
    const w = await mainWindow(new MemoryStorage(), (shell) => {
      shell.handle('autostart_status', () => ({ enabled: true }));
    });
    await w.openSettings();
    const input = w.switchOf('开机时自动启动')!;
    expect(input.checked).toBe(true);
    await w.toggle(input);
    expect(w.shell.argsOf('set_autostart')).toEqual([{ state: 'off' }]);
    expect(w.switchOf('开机时自动启动')!.checked).toBe(false);
    expect(w.storage.values.has(PREFERENCES_KEY)).toBe(false);
  });

  it('after a refused change shows the reason and what the system still holds', async () => {
    const w = await mainWindow(new MemoryStorage(), (shell) => {
      shell.handle('set_autostart', () => {
        throw 'cannot write /home/li/.config/autostart/com.parlivo.desktop.desktop';
      });
    });
    await w.openSettings();
    await w.toggle(w.switchOf('开机时自动启动')!);
    expect(w.switchOf('开机时自动启动')!.checked).toBe(false);
    expect(w.root.querySelector('.autostart-setting .setting-notice')?.textContent).toBe(
      'cannot write /home/li/.config/autostart/com.parlivo.desktop.desktop',
    );
  });
});

describe('the overlay in the settings panel and during a run', () => {
  const lastReading = (shell: FakeShell) =>
    (shell.emitted.filter((e) => e.event === 'subtitle:update').at(-1)!.payload as SubtitleUpdate).reading;

  it('a reading option goes to the overlay at once and is stored apart from the settings', async () => {
    const w = await mainWindow();
    await w.openSettings();
    await w.toggle(w.switchOf('在译文下显示原文')!);
    expect(lastReading(w.shell)).toMatchObject({ bilingual: true, displaySeconds: 3, maxLines: 3 });
    expect(JSON.parse(w.storage.values.get(PREFERENCES_KEY)!)).toEqual({ reading: { bilingual: true } });
    expect(w.storage.writes.filter((write) => write.key === SETTINGS_KEY)).toHaveLength(1);
  });

  it('the lock switch locks the overlay, and the tray\'s unlock turns it off', async () => {
    const w = await mainWindow();
    await w.openSettings();
    const lock = () => w.switchOf('锁定字幕窗口')!;
    expect(lock().checked).toBe(false);
    await w.toggle(lock());
    expect(w.shell.argsOf('set_overlay_lock')).toEqual([{ state: 'on' }]);
    w.shell.hostEmit('overlay:unlocked', null);
    await settle();
    expect(lock().checked).toBe(false);
  });

  it('"显示字幕" shows only during a run and switches back to the overlay', async () => {
    const w = await mainWindow();
    const showButton = () =>
      [...w.root.querySelectorAll('button')].find((button) => button.textContent === '显示字幕') ?? null;
    expect(showButton()).toBeNull();
    await w.press('toggle-recognition');
    await w.ready();
    expect(w.app.session.status.value).toBe('listening');
    // The tray brought the main window back.
    w.shell.window('overlay').visible = false;
    w.shell.window('main').visible = true;
    showButton()!.click();
    await settle();
    expect([w.shell.window('overlay').visible, w.shell.window('main').visible]).toEqual([true, false]);
  });
});
