import { render } from 'preact';
import { App } from './App.tsx';
import { createBridge } from './bridge.ts';
import './desktop.css';

const root = document.getElementById('root');
if (root) render(<App bridge={createBridge(window)} />, root);
