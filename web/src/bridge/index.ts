export * from './protocol';
export {
  createHostBridge,
  errorText,
  windowLabel,
  UNAVAILABLE_ERROR,
  type BridgeWindow,
  type EventHandler,
  type Host,
  type Unlisten,
  type WindowHandle,
} from './host';
