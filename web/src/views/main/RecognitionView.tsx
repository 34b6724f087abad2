import { useComputed } from '@preact/signals';
import type { CaptureDevice } from '../../session/capture-device';
import { formatElapsed } from '../../app/view-state';
import type { Session } from '../../session/session';
import { CaptureDeviceName } from './CaptureDeviceName';

export function RecognitionToolbar({
  session,
  device,
  onPurchase,
}: {
  session: Session;
  device: CaptureDevice;
  onPurchase: () => void;
}) {
  const status = session.status.value;
  const listening = status === 'listening';
  const reconnecting = status === 'reconnecting';
  // While connecting the button cancels the start, so a start that hangs never locks the user out.
  const connecting = status === 'connecting';
  const running = listening || reconnecting;
  const stops = running || connecting;
  const onRecord = () => {
    void (stops ? session.stopRecognition(true) : session.startRecognition());
  };
  let label = '开始识别';
  if (running) label = '停止识别';
  else if (connecting) label = '取消';
  const notice = session.notice.value;
  const level = session.level.value;
  return (
    <div class="recognition-toolbar">
      {status !== 'idle' && (
        <div class="status-group">
          <div class={`status-pill ${status}`}>
            <span class="status-dot" />
            {session.statusText.value}
          </div>
          {running && (
            <button
              type="button"
              class="show-overlay-button"
              onClick={() =>
                void session.revealOverlay().catch((error: unknown) => console.error('showing the overlay failed:', error))
              }
            >
              显示字幕
            </button>
          )}
          {listening && <CaptureDeviceName device={device} />}
          {running && (
            <>
              <span
                class="level-meter"
                role="meter"
                aria-label="声音强度"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(level * 100)}
              >
                <span class="level-fill" style={{ width: `${Math.round(level * 100)}%` }} />
              </span>
              <span class="elapsed-time">{formatElapsed(session.elapsedSeconds.value)}</span>
            </>
          )}
        </div>
      )}
      <button
        type="button"
        class={stops ? 'record-button active' : 'record-button'}
        disabled={status === 'stopping'}
        onClick={onRecord}
      >
        <span class="record-icon" />
        {label}
      </button>
      {running && <FrameCounter session={session} />}
      {notice !== '' && notice !== session.statusText.value && <p class="session-notice">{notice}</p>}
      {session.balanceExhausted.value && (
        <button type="button" class="purchase-offer" onClick={onPurchase}>
          购买时长
        </button>
      )}
    </div>
  );
}

/** The count moves with the clock, once a second, rather than with every frame: each redraw of a
 * changed text costs the web process a paint and a composite. */
function FrameCounter({ session }: { session: Session }) {
  const shown = useComputed(() => {
    void session.elapsedSeconds.value;
    return session.sentFrames.peek();
  });
  return <div class="frame-counter">已发送 {shown.value} 个音频帧</div>;
}

export function HistoryPanel({ session }: { session: Session }) {
  const partial = session.partial.value;
  const items = session.items.value;
  return (
    <section class="history-panel">
      <div class="history-heading">
        <h2>历史字幕</h2>
        <button type="button" class="clear-button" onClick={() => session.clearHistory()}>
          清空
        </button>
      </div>
      <div class="history-list">
        {partial !== '' && (
          <article class="caption-row partial-caption">
            <p class="caption-source">{partial}</p>
            <p class="caption-label">识别中…</p>
          </article>
        )}
        {items.length === 0 && partial === '' && (
          <p class="empty-history">开始识别后，字幕会显示在这里</p>
        )}
        {items.map((item) => (
          <article class="caption-row" key={item.id}>
            <p class="caption-source">{item.source}</p>
            {item.translation !== '' && <p class="caption-translation">{item.translation}</p>}
          </article>
        ))}
      </div>
    </section>
  );
}
