import { createHostBridge, type BridgeWindow } from './bridge';
import { takeOver } from './app/first-screen';
import { createMainApp } from './app/main-app';
import { MainView } from './views/main/MainView';
import { OverlayView } from './views/overlay/OverlayView';

const host = createHostBridge(window as unknown as BridgeWindow);
const root = document.getElementById('root');

if (root) {
  // The window's label decides the view; the address is never consulted.
  if (host.label === 'overlay') {
    takeOver(root, <OverlayView host={host} />);
  } else {
    const app = createMainApp(host);
    takeOver(root, <MainView app={app} />);
    window.addEventListener('pagehide', () => {
      app.dispose().catch(() => undefined);
    });
  }
}
