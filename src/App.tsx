import { Button, Wordmark } from '@qor/ui';
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { Bridge } from './bridge.ts';
import { copy, desktopCopy } from './copy.ts';
import { keepFocus } from './focus-keeper.ts';
import { usePaintedMark, useRenderMarks } from './render-marks.ts';
import { type Route, useRoute } from './route.ts';
import { Pairing } from './screens/Pairing.tsx';
import { Activity } from './screens/Activity.tsx';
import { BrowserBar } from './screens/BrowserBar.tsx';
import { PermissionWizard } from './screens/PermissionWizard.tsx';
import { Settings } from './screens/Settings.tsx';
import { TraySheet } from './screens/TraySheet.tsx';
import { applyTheme } from './theme.ts';
import type { PairingStage } from './tray-state.ts';
import { HostNotices } from './screens/HostNotices.tsx';
import { useHostNotices } from './useHostNotices.ts';
import { useClock } from './useClock.ts';
import { useTray } from './useTray.ts';

/**
 * Set when pairing succeeds while this page is open, so the approved screen
 * shows until the user chooses Done. A page that opens on an already paired
 * document never sets it.
 */
function useJustPaired(stage: PairingStage | undefined): [boolean, () => void] {
  const last = useRef<PairingStage | undefined>(undefined);
  const just = useRef(false);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // Decided during render, so the document that brings "approved" never
  // flashes the screens behind the pairing screen.
  if (stage !== undefined && stage !== last.current) {
    if (stage === 'approved' && last.current !== undefined) just.current = true;
    last.current = stage;
  }
  const clear = () => {
    just.current = false;
    rerender(0);
  };
  return [just.current, clear];
}

const NAV: readonly [Route, string][] = [
  ['sheet', desktopCopy.nav.tasks],
  ['activity', desktopCopy.nav.activity],
  ['settings', desktopCopy.nav.settings],
];

function Nav({ route, go, items }: { route: Route; go: (r: Route) => void; items: boolean }) {
  return (
    <nav class="desk-nav" aria-label={copy.product.name}>
      <Wordmark />
      {items && (
        <div class="desk-nav__items">
          {NAV.map(([r, label]) => (
            <Button key={r} variant="ghost" size="sm" aria-current={route === r ? 'page' : undefined} onClick={() => go(r)}>
              {label}
            </Button>
          ))}
        </div>
      )}
    </nav>
  );
}

export function App({ bridge }: { bridge: Bridge }) {
  const { state, send } = useTray(bridge);
  const notices = useHostNotices(bridge);
  const { route, go } = useRoute();
  const now = useClock();
  const [justPaired, clearJustPaired] = useJustPaired(state?.pairing.stage);
  const theme = state?.theme;
  useRenderMarks(state);
  usePaintedMark(state);

  useEffect(() => keepFocus(document.body), []);

  // Before the first paint of a screen, so that a dark page never flashes light.
  useLayoutEffect(() => (theme ? applyTheme(theme, document.documentElement) : undefined), [theme]);

  if (route === 'browserbar') return <BrowserBar send={send} signingIn={state?.browser?.signingIn === true} />;
  // The host knows its platform for certain; the device record may not be there yet.
  const platform = bridge.platform ?? state?.device?.platform;
  let nav: ComponentChildren = null;
  let screen: ComponentChildren;
  if (!state) screen = <Wordmark />;
  else if (state.pairing.stage !== 'approved' || justPaired)
    screen = (
      <Pairing
        state={state}
        send={send}
        platform={platform}
        justPaired={justPaired}
        onComplete={() => {
          clearJustPaired();
          go('sheet');
        }}
      />
    );
  else if (!state.settings.wizardDone) {
    nav = <Nav route={route} go={go} items={false} />;
    screen = <PermissionWizard folders={state.folders} settings={state.settings} send={send} onFinish={() => go('sheet')} />;
  } else {
    const Screen = route === 'activity' ? Activity : route === 'settings' ? Settings : TraySheet;
    nav = <Nav route={route} go={go} items />;
    screen = <Screen state={state} send={send} platform={platform} notices={notices} now={now} />;
  }
  // One shape for every screen: the notices' live region stays the same
  // element whatever shows below it.
  return (
    <main
      class="desk-app"
      aria-busy={state ? undefined : 'true'}
      data-screen={state && (state.pairing.stage !== 'approved' || justPaired) ? 'pairing' : undefined}
    >
      {nav}
      <HostNotices notices={notices} />
      {screen}
    </main>
  );
}
