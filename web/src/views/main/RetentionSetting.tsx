import type { TranscriptRetention } from '../../bridge';
import { RETENTIONS, type RetentionStore } from '../../transcripts/retention';

const LABELS: Record<TranscriptRetention, string> = {
  '7': '7 天',
  '30': '30 天',
  '90': '90 天',
  forever: '永久',
};

/** How long transcripts are kept; older ones are removed at the next start. */
export function RetentionSetting({ retention }: { retention: RetentionStore }) {
  return (
    <label class="setting-field retention-setting">
      <span class="setting-label">记录保留时间</span>
      <select
        value={retention.retention.value}
        onChange={(event) => retention.setRetention(event.currentTarget.value as TranscriptRetention)}
      >
        {RETENTIONS.map((value) => (
          <option key={value} value={value}>
            {LABELS[value]}
          </option>
        ))}
      </select>
      <p class="setting-hint">更早的记录会在下次启动时删除</p>
    </label>
  );
}
