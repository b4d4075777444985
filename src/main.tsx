import { render } from 'preact';
import { App } from './App.tsx';
import { PREVIEW_GLOBAL, createBridge } from './bridge.ts';
import './desktop.css';

const root = document.getElementById('root');
if (root) {
  const bridge = createBridge(window);
  // Outside the host, the preview bridge is left where design work and the
  // page checks can move the sample along by hand.
  if (bridge.kind === 'preview') (window as unknown as Record<string, unknown>)[PREVIEW_GLOBAL] = bridge;
  render(<App bridge={bridge} />, root);
}
