import type { CaptureDevice } from '../../session/capture-device';
import type { Session } from '../../session/session';
import { CaptureDeviceName } from './CaptureDeviceName';

export function RecognitionToolbar({ session, device }: { session: Session; device: CaptureDevice }) {
  const status = session.status.value;
  const listening = status === 'listening';
  // While connecting the button cancels the start, so a start that hangs never locks the user out.
  const connecting = status === 'connecting';
  const stops = listening || connecting;
  const onRecord = () => {
    void (stops ? session.stopRecognition(true) : session.startRecognition());
  };
  let label = '开始识别';
  if (listening) label = '停止识别';
  else if (connecting) label = '取消';
  return (
    <div class="recognition-toolbar">
      {status !== 'idle' && (
        <div class={`status-pill ${status}`}>
          <span class="status-dot" />
          {session.statusText.value}
          {listening && <CaptureDeviceName device={device} />}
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
      {listening && <div class="frame-counter">已发送 {session.sentFrames.value} 个音频帧</div>}
    </div>
  );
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
