/// <reference types="vite/client" />
// Every kit component in each of its states, on one page. `?theme=light` or
// `?theme=dark` pins the theme on the root; without it the page follows the
// system. Answers are logged below the header and take a moment to deliver,
// so busy states can be seen by pressing a button.
import '@qor/ui/styles.css';
import './gallery.css';
import type { ConfirmationAnswer } from '@qor/protocol';
import type { ComponentChildren } from 'preact';
import { render } from 'preact';
import { useState } from 'preact/hooks';
import {
  ActivityList,
  type ActivityTypeFilter,
  Button,
  ConfirmSheet,
  type ConfirmSheetProps,
  DeviceCard,
  Dot,
  FileChip,
  GrantSheet,
  LinkButton,
  OFFLINE_STATES,
  OfflineNotice,
  PAIRING_STAGES,
  PairingCodeField,
  PairingScreen,
  Pill,
  Sep,
  StatusLine,
  Wordmark,
  YourTurnBanner,
  copy,
} from '../src/index.ts';
import { IDS, MIN, NOW, PREVIEWS, type Kind, device, event, request, task } from '../src/test/fixtures.ts';

const theme = new URLSearchParams(location.search).get('theme');
if (theme === 'light' || theme === 'dark') document.documentElement.dataset['theme'] = theme;

const THUMB =
  'data:image/svg+xml;charset=utf-8,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="320" viewBox="0 0 480 320">
      <rect width="480" height="320" fill="#f4f5f7"/>
      <rect x="24" y="24" width="200" height="18" rx="3" fill="#c6c6cc"/>
      <rect x="24" y="64" width="432" height="36" rx="6" fill="#ffffff" stroke="#c6c6cc"/>
      <rect x="24" y="116" width="432" height="36" rx="6" fill="#ffffff" stroke="#c6c6cc"/>
      <rect x="24" y="168" width="432" height="80" rx="6" fill="#ffffff" stroke="#c6c6cc"/>
      <rect x="336" y="268" width="120" height="32" rx="6" fill="#2743b5"/>
    </svg>`,
  );

function FakeQr() {
  // A deterministic pattern standing in for a real code.
  const cells: ComponentChildren[] = [];
  for (let y = 0; y < 21; y++) {
    for (let x = 0; x < 21; x++) {
      const finder = (x < 7 && y < 7) || (x > 13 && y < 7) || (x < 7 && y > 13);
      const on = finder ? x % 6 === 0 || y % 6 === 0 || (x % 7 > 1 && x % 7 < 5 && y % 7 > 1 && y % 7 < 5) : (x * 7 + y * 13 + x * y) % 3 === 0;
      if (on) cells.push(<rect key={`${x}-${y}`} x={x} y={y} width="1" height="1" />);
    }
  }
  return (
    <svg class="g-qr" viewBox="-1 -1 23 23" width="112" height="112" role="img" aria-label="QR code" fill="currentColor">
      {cells}
    </svg>
  );
}

let logAnswer: (line: string) => void = () => {};

function deliver(answer: ConfirmationAnswer): Promise<void> {
  logAnswer(JSON.stringify(answer));
  return new Promise((resolve) => setTimeout(resolve, 1500));
}

function AnswerLog() {
  const [lines, setLines] = useState<string[]>([]);
  logAnswer = (line) => setLines((old) => [line, ...old].slice(0, 3));
  return (
    <output class="g-log" aria-live="polite" data-testid="answer-log">
      {lines.length === 0 ? 'No answer yet.' : lines.map((l) => <div key={l}>{l}</div>)}
    </output>
  );
}

function Specimen({ label, children, wide }: { label: string; children: ComponentChildren; wide?: boolean }) {
  return (
    <figure class={wide ? 'g-specimen g-specimen--wide' : 'g-specimen'}>
      <figcaption class="g-caption">{label}</figcaption>
      {children}
    </figure>
  );
}

function Section({ id, title, children }: { id: string; title: string; children: ComponentChildren }) {
  return (
    <section class="g-section" data-section={id} aria-labelledby={`g-${id}`}>
      <h2 id={`g-${id}`} class="g-section__title">
        {title}
      </h2>
      <div class="g-grid">{children}</div>
    </section>
  );
}

function Sheet(props: Partial<ConfirmSheetProps> & { kind: Kind; over?: Record<string, unknown> }) {
  const { kind, over, ...rest } = props;
  return <ConfirmSheet request={request(kind, over)} onAnswer={deliver} answeredVia="web" now={NOW} inline {...rest} />;
}

function Primitives() {
  const [pressed, setPressed] = useState(false);
  return (
    <Section id="primitives" title="Primitives">
      <Specimen label="Buttons: variants">
        <div class="g-row">
          <Button variant="primary">Send application</Button>
          <Button>Secondary</Button>
          <Button variant="ghost">Not now</Button>
          <Button variant="danger">Remove</Button>
        </div>
      </Specimen>
      <Specimen label="Buttons: sizes, disabled, toggle, link">
        <div class="g-row">
          <Button size="sm">Small</Button>
          <Button>Medium</Button>
          <Button size="lg" variant="primary">
            Large
          </Button>
          <Button disabled variant="primary">
            Disabled
          </Button>
          <Button aria-pressed={pressed ? 'true' : 'false'} onClick={() => setPressed(!pressed)}>
            Toggle
          </Button>
          <LinkButton href="#primitives" variant="ghost" size="sm">
            Link button
          </LinkButton>
        </div>
        <Button block variant="primary">
          Block button
        </Button>
      </Specimen>
      <Specimen label="Pills and dots">
        <div class="g-row">
          <Pill variant="ok">Found</Pill>
          <Pill variant="warn">Journal not verified</Pill>
          <Pill variant="danger">Revoked</Pill>
          <Pill variant="neutral">Not on this computer</Pill>
        </div>
        <div class="g-row">
          <Dot /> idle <Dot tone="accent" /> accent <Dot tone="ok" /> ok <Dot tone="accent" pulse /> pulse
        </div>
      </Specimen>
      <Specimen label="File chips, separator, wordmark">
        <div class="g-col">
          <FileChip name="cv-2025.pdf" meta="v2 · 2 pages · 112 KB" href="#primitives" />
          <FileChip name="cover-letter-for-a-very-long-role-title.docx" meta="1 page · 24 KB" onClick={() => {}} />
          <FileChip name="notes" size="sm" />
          <span>
            one
            <Sep />
            two
          </span>
          <Wordmark />
        </div>
      </Specimen>
    </Section>
  );
}

function Status() {
  return (
    <Section id="status" title="Status line, your turn, offline">
      <Specimen label="StatusLine">
        <div class="g-col">
          <StatusLine task={task()} executing deviceName="Ada’s laptop" costGbp="0.42" />
          <StatusLine task={task({ status: 'waiting_device', statusLine: 'Waiting for your laptop' })} />
          <StatusLine task={task({ status: 'paused', statusLine: '', takeover: { reason: 'login' } })} />
          <StatusLine task={task({ status: 'waiting_user', statusLine: '' })} />
          <StatusLine task={task({ status: 'completed', statusLine: 'Sent your application', currentStep: 40 })} executing />
          <StatusLine task={task({ status: 'failed', statusLine: 'The site did not answer' })} compact />
        </div>
      </Specimen>
      <Specimen label="YourTurnBanner">
        <div class="g-col">
          <YourTurnBanner reason="login" site="Example Careers" onContinue={() => logAnswer('continue')} />
          <YourTurnBanner reason="2fa" site="Example Careers" onContinue={() => {}} mirrored />
          <YourTurnBanner reason="captcha" site="Example Careers" onContinue={() => {}} busy />
        </div>
      </Specimen>
      <Specimen label="OfflineNotice" wide>
        <div class="g-col">
          {OFFLINE_STATES.map((state) => (
            <OfflineNotice
              key={state}
              state={state}
              since={NOW - 12 * MIN}
              now={NOW}
              appName={state === 'update_required' ? copy.product.windows : undefined}
              updateHref={state === 'update_required' ? '#status' : undefined}
            />
          ))}
        </div>
      </Specimen>
    </Section>
  );
}

const KINDS = Object.keys(PREVIEWS).filter((k) => k !== 'login') as Kind[];

function ConfirmKinds() {
  return (
    <Section id="confirm" title="Confirm sheet: every kind">
      {KINDS.map((kind) => (
        <Specimen key={kind} label={kind}>
          <Sheet
            kind={kind}
            step={{ current: 17, max: 40 }}
            deviceName="Ada’s laptop"
            onAlways={kind === 'grant' ? () => logAnswer('always') : undefined}
            over={kind === 'file_upload' || kind === 'form_submit' ? { thumbnailRef: 'u1/agent/t1/step-17-thumb.jpg' } : undefined}
            thumbnailSrc={kind === 'file_upload' || kind === 'form_submit' ? THUMB : undefined}
            onOpenInChrome={kind === 'form_step' ? () => {} : undefined}
          />
        </Specimen>
      ))}
      <Specimen label="login (takeover)">
        <Sheet kind="login" />
      </Specimen>
    </Section>
  );
}

function ConfirmStates() {
  const base = { confirmationId: IDS.confirmation } as const;
  return (
    <Section id="confirm-states" title="Confirm sheet: states">
      <Specimen label="expired locally">
        <Sheet kind="form_step" now={NOW + 11 * MIN} openInChromeHref="#confirm-states" />
      </Specimen>
      <Specimen label="expired elsewhere">
        <Sheet kind="mark_applied" resolved={{ ...base, status: 'expired' }} />
      </Specimen>
      <Specimen label="resolved approved">
        <Sheet kind="mark_applied" resolved={{ ...base, status: 'approved', answeredVia: 'extension', answeredAt: NOW - 3 * MIN }} />
      </Specimen>
      <Specimen label="resolved superseded">
        <Sheet kind="delete" resolved={{ ...base, status: 'superseded' }} />
      </Specimen>
      <Specimen label="resolved denied on a phone">
        <Sheet kind="delete" resolved={{ ...base, status: 'denied' }} resolvedVia={copy.time.via.phone} />
      </Specimen>
      <Specimen label="device offline">
        <Sheet kind="navigate_outside_scope" deviceOffline deviceName="Chrome" />
      </Specimen>
      <Specimen label="re-issued with changed rows, hash rejected">
        <Sheet kind="form_step" changedLabels={['Email']} previewMismatch over={{ thumbnailRef: 'ref' }} />
      </Specimen>
      <Specimen label="question with free text">
        <Sheet kind="question" over={{ preview: { ...PREVIEWS.question, freeText: true } }} />
      </Specimen>
      <Specimen label="form submit with an attachment link">
        <Sheet kind="form_submit" attachmentHref={() => '#confirm-states'} />
      </Specimen>
    </Section>
  );
}

function Modal() {
  return (
    <Section id="modal" title="Confirm sheet: modal">
      <Specimen label="modal: focus starts on Not now and stays inside">
        <ConfirmSheet request={request('code_run')} onAnswer={deliver} answeredVia="web" now={NOW} />
      </Specimen>
    </Section>
  );
}

function Grants() {
  return (
    <Section id="grant" title="Grant sheet">
      <Specimen label="a site, embedded form">
        <GrantSheet
          target={{ host: 'jobs.example.org' }}
          capability="browser.act"
          why="qor needs to fill in the application form."
          embeddedFrom="forms.example.net"
          onChoose={(c) => logAnswer(`grant ${c}`)}
        />
      </Specimen>
      <Specimen label="folders, OS permission needed">
        <GrantSheet
          target={{ roots: ['~/Documents', '~/Desktop'] }}
          capability="fs.find"
          osPermission={{ state: 'needed', os: 'macOS', onOpenSettings: () => {} }}
          onChoose={() => {}}
        />
      </Specimen>
      <Specimen label="scripts, granted, busy">
        <GrantSheet target={{ roots: ['~/Tasks'] }} capability="code.run" osPermission={{ state: 'granted' }} busy onChoose={() => {}} />
      </Specimen>
      <Specimen label="apps, no body">
        <GrantSheet target={{ apps: ['Mail', 'Calendar'] }} capability="screen.control" onChoose={() => {}} />
      </Specimen>
    </Section>
  );
}

const EVENTS = [
  event(1, { type: 'device.paired', actor: 'you', summary: 'Paired Ada’s laptop', deviceId: IDS.device, ts: NOW - 3 * 24 * 60 * MIN }),
  event(2, { type: 'grant.created', actor: 'you', summary: 'Allowed qor to act on jobs.example.org', ts: NOW - 26 * 60 * MIN }),
  event(3, {
    type: 'skill.completed',
    summary: 'Attached cv-2025.pdf to the application form',
    deviceId: IDS.device,
    deviceJournalHead: 'b'.repeat(64),
    data: { thumbnailRef: 'u1/agent/t1/step-17-thumb.jpg' },
    ts: NOW - 40 * MIN,
  }),
  event(4, { type: 'confirmation.approved', actor: 'you', summary: 'Confirmed: send the application', ts: NOW - 12 * MIN }),
  event(5, { type: 'skill.failed', actor: 'system', summary: 'The site did not answer in time', deviceId: IDS.otherDevice, ts: NOW - 2 * MIN }),
];

function Activity() {
  const [filter, setFilter] = useState<ActivityTypeFilter>('all');
  return (
    <Section id="activity" title="Activity list">
      <Specimen label="rows, live progress, chain verified" wide>
        <div class="g-row" role="group" aria-label="Show">
          {(['all', 'confirmations', 'permissions', 'devices'] as const).map((f) => (
            <Button key={f} size="sm" aria-pressed={filter === f ? 'true' : 'false'} onClick={() => setFilter(f)}>
              {copy.activity.filters[f]}
            </Button>
          ))}
        </div>
        <ActivityList
          events={EVENTS}
          filters={{ type: filter }}
          liveProgress={[{ message: 'Reading the job advert', pct: 33.4 }, { message: 'Waiting for the page' }]}
          deviceNames={{ [IDS.device]: 'Ada’s laptop', [IDS.otherDevice]: 'Chrome at work' }}
          thumbnailSrc={() => THUMB}
          journalStatus={(e) => (e.seq === 5 ? 'warn' : e.deviceJournalHead ? 'ok' : undefined)}
          chainVerifiedAt={NOW - 5 * MIN}
          now={NOW}
        />
      </Specimen>
      <Specimen label="oldest first, verification pending">
        <ActivityList events={EVENTS.slice(0, 3)} order="oldest" chainVerifiedAt={null} now={NOW} />
      </Specimen>
      <Specimen label="empty">
        <ActivityList events={[]} />
      </Specimen>
    </Section>
  );
}

function Devices() {
  return (
    <Section id="devices" title="Device card">
      <Specimen label="online with actions" wide>
        <DeviceCard device={device()} online permissionCount={3} onRename={() => {}} onRemove={() => {}} now={NOW} />
      </Specimen>
      <Specimen label="last seen, framed">
        <DeviceCard
          device={device({ kind: 'browser_extension', platform: 'chrome', platformVersion: '150', name: 'Chrome at work' })}
          online={false}
          permissionCount={1}
          framed
          now={NOW}
        />
      </Specimen>
      <Specimen label="offline, no platform">
        <DeviceCard
          device={device({ platform: null, platformVersion: null, appVersion: null, lastSeenAt: 0, lastIpCity: null })}
          online={false}
          now={NOW}
        />
      </Specimen>
      <Specimen label="compact (tray header)">
        <DeviceCard device={device()} online compact onRename={() => {}} onRemove={() => {}} now={NOW} />
      </Specimen>
    </Section>
  );
}

function Pairing() {
  const [code, setCode] = useState('');
  return (
    <Section id="pairing" title="Pairing screen">
      {PAIRING_STAGES.map((stage) => (
        <Specimen key={stage} label={stage}>
          <PairingScreen
            stage={stage}
            userCode="BCDF-GHJK"
            verificationUrl="#pairing"
            device={device()}
            qr={stage === 'code' ? <FakeQr /> : undefined}
            onCancel={() => {}}
            onDone={() => {}}
            onRetry={() => {}}
          />
        </Specimen>
      ))}
      <Specimen label="code field">
        <div class="g-col">
          <PairingCodeField value={code} onChange={setCode} id="g-code" />
          <PairingCodeField value="BCDF-GHJK" onChange={() => {}} fromExtension disabled />
        </div>
      </Specimen>
    </Section>
  );
}

function Gallery() {
  return (
    <main class="g-main" data-gallery-ready="true">
      <header class="g-header">
        <h1 class="g-title">
          <Wordmark /> UI kit gallery
        </h1>
        <nav class="g-row" aria-label="Theme">
          <a class="qor-link" href="?">
            System
          </a>
          <a class="qor-link" href="?theme=light">
            Light
          </a>
          <a class="qor-link" href="?theme=dark">
            Dark
          </a>
        </nav>
        <AnswerLog />
      </header>
      <Primitives />
      <Status />
      <ConfirmKinds />
      <ConfirmStates />
      <Modal />
      <Grants />
      <Activity />
      <Devices />
      <Pairing />
    </main>
  );
}

render(<Gallery />, document.getElementById('root')!);
