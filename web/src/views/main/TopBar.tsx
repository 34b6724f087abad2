import type { JSX } from 'preact';
import type { MainApp } from '../../app/main-app';
import { formatMinutes, lowBalance, openPayment, toggleSettings, toggleTranscripts } from '../../app/view-state';

// Window handlers ignore failures: there is nothing the user could do about them.
const ignore = (operation: Promise<void>) => {
  operation.catch(() => undefined);
};

export function TopBar({ app }: { app: MainApp }) {
  const { view, account, host } = app;
  const user = view.user.value;
  const own = host.currentWindow();

  const onStripPress = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    // Only a primary press on the strip itself; the controls inside the bar never drag.
    if (event.button !== 0 || event.target !== event.currentTarget) return;
    ignore(event.detail === 2 ? own.toggleMaximize() : own.startDragging());
  };

  return (
    <header class="topbar">
      <div class="brand" data-drag-region>
        <div class="brand-mark">P</div>
        <div class="brand-text">
          <strong>Parlivo</strong>
          <small>语音识别＋翻译</small>
        </div>
      </div>
      <div class="drag-strip" data-drag-region onMouseDown={onStripPress} />
      {user && (
        <div class="topbar-actions">
          <span class={lowBalance(user) ? 'account-chip low' : 'account-chip'}>
            {user.email} · {formatMinutes(user)} 分钟
          </span>
          {lowBalance(user) && (
            <button type="button" class="low-balance-hint" onClick={() => openPayment(view)}>
              时长不足 10 分钟，点此充值
            </button>
          )}
          <button type="button" class="recharge-button" onClick={() => openPayment(view)}>
            充值
          </button>
          <button type="button" class="ghost-button" onClick={() => void account.signOut()}>
            退出
          </button>
          <button
            type="button"
            class={view.transcriptsOpen.value ? 'ghost-button transcripts-button active' : 'ghost-button transcripts-button'}
            onClick={() => toggleTranscripts(view)}
          >
            记录
          </button>
          <button type="button" class="ghost-button" onClick={() => toggleSettings(view)}>
            {view.settingsOpen.value ? '返回字幕' : '设置'}
          </button>
        </div>
      )}
      <div class="window-controls">
        <button type="button" aria-label="最小化" title="最小化" onClick={() => ignore(own.minimize())}>
          —
        </button>
        <button type="button" aria-label="最大化" title="最大化" onClick={() => ignore(own.toggleMaximize())}>
          □
        </button>
        <button
          type="button"
          class="window-close"
          aria-label="关闭"
          title="关闭"
          onClick={() => ignore(own.close())}
        >
          ×
        </button>
      </div>
    </header>
  );
}
