import type { CaptureDevice } from '../../session/capture-device';

/** Where the sound comes from, beside the listening status; nothing while it is unknown. */
export function CaptureDeviceName({ device }: { device: CaptureDevice }) {
  const name = device.name.value;
  if (name === '') return null;
  return (
    <span class="capture-device" title={name}>
      {name}
    </span>
  );
}
