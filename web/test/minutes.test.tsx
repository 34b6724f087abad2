import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatElapsed, lowBalance } from '../src/app/view-state';
import { createMainApp } from '../src/app/main-app';
import type { User } from '../src/bridge';
import { FakeShell } from '../src/bridge/fake';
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

/** The main window on a fake host whose `desktop_session` answers with `user()` at each call. */
async function mainWindow(user: () => User) {
  const shell = new FakeShell();
  shell.handle('desktop_session', () => ({ user: user() }));
  shell.handle('desktop_speech_session', () => ({ ticket: 't' }));
  const sockets: FakeSocket[] = [];
  const app = createMainApp(shell.host('main'), new MemoryStorage(), (url) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    return socket;
  });
  const root = document.createElement('div');
  document.body.append(root);
  render(<MainView app={app} />, root);
  await settle();
  const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
  const listen = async () => {
    void app.session.startRecognition();
    await settle();
    sockets.at(-1)!.open();
    sockets.at(-1)!.receive({ event: 'ready' });
    await settle();
  };
  return { shell, app, root, sockets, text, listen };
}

describe('minutes', () => {
  it.each([
    [600, false],
    [10, false],
    [9, true],
    [0, true],
  ])('with %d minutes left the chip warns: %s', async (minutes, warns) => {
    const w = await mainWindow(() => ({ email: 'li@example.com', speechMinutes: minutes }));
    expect(w.root.querySelector('.account-chip')!.classList.contains('low')).toBe(warns);
    const hint = w.root.querySelector<HTMLButtonElement>('.low-balance-hint');
    expect(hint !== null).toBe(warns);
    expect(lowBalance({ email: 'x', speechMinutes: minutes })).toBe(warns);
    if (hint) {
      hint.click();
      await settle();
      expect(w.app.view.paymentOpen.value).toBe(true);
    }
  });

  it('reads the user again after a run, so the chip shows the minutes charged', async () => {
    let minutes = 12;
    const w = await mainWindow(() => ({ email: 'li@example.com', speechMinutes: minutes }));
    expect(w.text('.account-chip')).toBe('li@example.com · 12 分钟');
    await w.listen();
    const checks = w.shell.argsOf('desktop_session').length;
    minutes = 9;
    await w.app.session.stopRecognition();
    w.sockets.at(-1)!.receive({ event: 'final' });
    await settle();
    expect(w.shell.argsOf('desktop_session')).toHaveLength(checks + 1);
    expect(w.text('.account-chip')).toBe('li@example.com · 9 分钟');
    expect(w.root.querySelector('.low-balance-hint')).not.toBeNull();
  });

  it('shows the elapsed time of the run while listening, and hides it afterwards', async () => {
    const w = await mainWindow(() => ({ email: 'li@example.com', speechMinutes: 600 }));
    await w.listen();
    expect(w.text('.elapsed-time')).toBe('0:00');
    await settle(65000);
    expect(w.text('.elapsed-time')).toBe('1:05');
    // A reconnect does not restart the clock.
    w.sockets.at(-1)!.closed(1006);
    await settle(1000);
    expect(w.text('.status-pill')).toContain('连接中断，正在重新连接…');
    expect(w.text('.elapsed-time')).toBe('1:06');
    await w.app.session.stopRecognition();
    await settle();
    expect(w.root.querySelector('.elapsed-time')).toBeNull();
    expect(w.app.session.elapsedSeconds.value).toBe(0);
  });

  it.each([
    [0, '0:00'],
    [59, '0:59'],
    [600, '10:00'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36061, '10:01:01'],
  ])('formatElapsed(%d) is %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });

  it.each([
    ['the ticket', async (w: Awaited<ReturnType<typeof mainWindow>>) => {
      w.shell.handle('desktop_speech_session', () => {
        throw '语音时长不足，请先充值';
      });
      void w.app.session.startRecognition();
    }],
    ['the start of the stream', async (w: Awaited<ReturnType<typeof mainWindow>>) => {
      void w.app.session.startRecognition();
      await settle();
      w.sockets.at(-1)!.open();
      w.sockets.at(-1)!.receive({ event: 'error', message: '语音时长已用完，请充值后继续' });
    }],
    ['the stream', async (w: Awaited<ReturnType<typeof mainWindow>>) => {
      await w.listen();
      w.sockets.at(-1)!.receive({ event: 'error', message: '语音时长已用完，请充值后继续' });
    }],
  ])('a used-up balance refused at %s offers the purchase panel', async (_at, refuse) => {
    const w = await mainWindow(() => ({ email: 'li@example.com', speechMinutes: 0 }));
    await refuse(w);
    await settle();
    const offer = w.root.querySelector<HTMLButtonElement>('.purchase-offer');
    expect(offer?.textContent).toBe('购买时长');
    offer!.click();
    await settle();
    expect(w.app.view.paymentOpen.value).toBe(true);
  });

  it('the silence hint shows in the main window and reaches the overlay, and goes with sound', async () => {
    const w = await mainWindow(() => ({ email: 'li@example.com', speechMinutes: 600 }));
    await w.listen();
    const quiet = new Array<number>(1920).fill(0);
    for (let i = 0; i < 170; i++) {
      w.shell.hostEmit('audio-frame', quiet);
      await settle(60);
    }
    expect(w.text('.session-notice')).toBe('没有检测到声音：请确认电脑正在播放');
    const last = () => w.shell.emitted.filter((e) => e.event === 'subtitle:update').at(-1)!.payload;
    expect(last()).toMatchObject({ notice: '没有检测到声音：请确认电脑正在播放' });
    const loud = Array.from({ length: 1920 }, (_, i) => (i % 2 ? 0x40 : 0));
    w.shell.hostEmit('audio-frame', loud);
    await settle();
    expect(w.root.querySelector('.session-notice')).toBeNull();
    expect(last()).toMatchObject({ notice: '' });
    expect(Number(w.root.querySelector('.level-meter')!.getAttribute('aria-valuenow'))).toBeGreaterThan(0);
  });
});
