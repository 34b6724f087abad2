import { render } from 'preact';
import { createHostBridge, type BridgeWindow } from './bridge';
import { createMainApp } from './app/main-app';
import { MainView } from './views/main/MainView';
import { OverlayView } from './views/overlay/OverlayView';

const host = createHostBridge(window as unknown as BridgeWindow);
const root = document.getElementById('root');

if (root) {
  // The window's label decides the view; the address is never consulted.
  if (host.label === 'overlay') {
    render(<OverlayView host={host} />, root);
  } else {
    const app = createMainApp(host);
    render(<MainView app={app} />, root);
    window.addEventListener('pagehide', () => {
      app.dispose().catch(() => undefined);
    });
  }
}
