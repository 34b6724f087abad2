import type { MainApp } from '../../app/main-app';
import { openPayment, selectPanel } from '../../app/view-state';
import { CheckingPanel, SignInPanel } from '../signin/SignInPanel';
import { PurchasePanel } from '../purchase/PurchasePanel';
import { HistoryPanel, RecognitionToolbar } from './RecognitionView';
import { SettingsPanel } from './SettingsPanel';
import { TopBar } from './TopBar';
import { TranscriptsPanel } from './TranscriptsPanel';

function Content({ app }: { app: MainApp }) {
  const { view } = app;
  const panel = selectPanel({
    checkingSession: view.checkingSession.value,
    user: view.user.value,
    paymentOpen: view.paymentOpen.value,
    settingsOpen: view.settingsOpen.value,
    transcriptsOpen: view.transcriptsOpen.value,
  });
  switch (panel) {
    case 'checking':
      return <CheckingPanel />;
    case 'signin':
      return <SignInPanel account={app.account} />;
    case 'purchase':
      return <PurchasePanel view={view} purchase={app.purchase} />;
    case 'settings':
      return (
        <SettingsPanel
          store={app.settings}
          shortcuts={app.shortcuts}
          autostart={app.autostart}
          preferences={app.preferences}
          overlayLock={app.overlayLock}
          retention={app.retention}
        />
      );
    case 'transcripts':
      return <TranscriptsPanel transcripts={app.transcripts} />;
    case 'recognition':
      return (
        <>
          <RecognitionToolbar session={app.session} device={app.captureDevice} onPurchase={() => openPayment(view)} />
          <HistoryPanel session={app.session} />
        </>
      );
  }
}

export function MainView({ app }: { app: MainApp }) {
  return (
    <main class="app-shell">
      <TopBar app={app} />
      <Content app={app} />
    </main>
  );
}
