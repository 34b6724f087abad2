import { render } from 'preact';
import { afterEach, expect, it, vi } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import { deferred, FakeShell } from '../src/bridge/fake';
import { MainView } from '../src/views/main/MainView';
import { MemoryStorage } from './helpers';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

it('while connecting the record button reads "取消" and ends the start at once', async () => {
  vi.useFakeTimers();
  const shell = new FakeShell();
  shell.handle('desktop_session', () => ({ user: { email: 'li@example.com', speechMinutes: 5 } }));
  const ticket = deferred<{ ticket: string }>();
  shell.handle('desktop_speech_session', () => ticket.promise);
  const app = createMainApp(shell.host('main'), new MemoryStorage());
  const root = document.createElement('div');
  document.body.append(root);
  render(<MainView app={app} />, root);
  await vi.advanceTimersByTimeAsync(0);
  const button = () => root.querySelector<HTMLButtonElement>('.record-button')!;

  button().click();
  await vi.advanceTimersByTimeAsync(0);
  expect(root.querySelector('.status-pill')?.textContent).toBe('正在连接语音识别服务…');
  expect([button().textContent, button().disabled]).toEqual(['取消', false]);

  button().click();
  await vi.advanceTimersByTimeAsync(0);
  expect(app.session.status.value).toBe('idle');
  expect([button().textContent, button().disabled]).toEqual(['开始识别', false]);
  render(null, root);
  await app.dispose();
});
