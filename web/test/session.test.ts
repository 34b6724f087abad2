import { describe, expect, it } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import { FakeShell } from '../src/bridge/fake';
import type { SubtitleUpdate } from '../src/bridge';
import { flush, MemoryStorage } from './helpers';

async function app(signedIn = true) {
  const shell = new FakeShell();
  shell.handle('desktop_session', () => {
    if (!signedIn) throw '未登录';
    return { user: { email: 'a@b.c' } };
  });
  const main = createMainApp(shell.host('main'), new MemoryStorage());
  await flush();
  return { shell, main };
}

const updates = (shell: FakeShell) =>
  shell.emitted.filter((e) => e.event === 'subtitle:update').map((e) => e.payload as SubtitleUpdate);

describe('idle session', () => {
  it('broadcasts its whole state once at creation and again after each style change only', async () => {
    const { shell, main } = await app();
    expect(updates(shell)).toEqual([
      {
        items: [],
        partial: '',
        status: 'idle',
        statusText: '准备就绪',
        style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
      },
    ]);
    main.settings.setSetting('targetLanguage', 'en');
    main.settings.setSetting('subtitleFontSize', 30);
    main.settings.setSetting('subtitleBackgroundOpacity', 40);
    main.settings.setSetting('subtitleBackgroundColor', '#000000');
    expect(updates(shell).map((u) => u.style)).toEqual([
      { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 40 },
      { fontSize: 30, backgroundColor: '#000000', backgroundOpacity: 40 },
    ]);
  });

  it('a stop finds no run and brings the main window back with the settings panel closed', async () => {
    const { shell, main } = await app();
    shell.window('overlay').visible = true;
    shell.window('main').visible = false;
    main.view.settingsOpen.value = true;
    await main.session.stopRecognition();
    expect(shell.window('overlay').visible).toBe(false);
    expect(shell.window('main')).toMatchObject({ visible: true, focused: true });
    expect(main.view.settingsOpen.value).toBe(false);
    expect(main.session.status.value).toBe('idle');
  });

  it.each(['overlay:stop', 'overlay:return'] as const)('%s from the overlay ends in the same stop', async (event) => {
    const { shell, main } = await app();
    shell.window('main').visible = false;
    main.view.settingsOpen.value = true;
    shell.host('overlay').emit(event, null);
    await flush();
    await flush();
    expect(shell.window('main').visible).toBe(true);
    expect(main.view.settingsOpen.value).toBe(false);
  });

  it('refuses a start without a signed-in user', async () => {
    const { main } = await app(false);
    await main.session.startRecognition();
    expect([main.session.status.value, main.session.statusText.value]).toEqual(['error', '请先登录后使用']);
  });

  it('places the overlay centred near the bottom of the main window\'s monitor', async () => {
    const { shell, main } = await app();
    shell.monitor = { name: 'm', position: { x: 1920, y: 0 }, size: { width: 2561, height: 1440 }, scaleFactor: 1.5 };
    shell.window('overlay').size = { width: 900, height: 220 };
    await main.session.showOverlay();
    // (2561 - 900) / 2 = 830.5 rounds up.
    expect(shell.window('overlay')).toMatchObject({ visible: true, position: { x: 1920 + 831, y: 1440 - 220 - 36 } });
    expect(shell.window('main').visible).toBe(false);
  });
});
