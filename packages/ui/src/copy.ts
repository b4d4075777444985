// Every user-facing string of the kit, in one table, so that the web
// application, the extension and the desktop pages say the same thing.
// Entries with arguments are functions; their arguments are taken in the
// order the text names them. The confirmation verbs are the worker's own
// label table, included unchanged, so no surface can word a button
// differently from the `primaryLabel` the worker wrote.
import { CONFIRM_PRIMARY_LABELS } from '@qor/protocol';

/**
 * The host of the service's public web address: what the pairing texts name
 * when a surface knows no other. A surface that knows the origin it pairs
 * with names that one, so a code is never sent to a host the user is not
 * using. The host program's built-in default service origin names the same
 * host.
 */
export const SERVICE_HOST = 'app.qor.test';

type Joinable = string | readonly string[];
const joined = (v: Joinable): string => (typeof v === 'string' ? v : v.join(', '));
const plural = (n: number): string => (n === 1 ? '' : 's');

const table = {
  product: {
    name: 'qor',
    chrome: 'qor for Chrome',
    edge: 'qor for Edge',
    mac: 'qor for Mac',
    windows: 'qor for Windows',
    linux: 'qor for Linux (beta)',
  },
  nouns: {
    task: 'Task',
    step: 'Step',
    device: 'Device',
    permission: 'Permission',
    activity: 'Activity',
    workflow: 'Workflow',
  },
  confirm: {
    eyebrow: 'Confirm',
    footer: 'Check anything qor writes before you send it.',
    secondary: 'Not now',
    grantAlways: 'Always',
    budgetRaise: 'Raise my budget',
    stepNote: 'You will see the next page before anything is sent.',
    submitNote: (control: string) => `qor will click '${control}'. Nothing is sent until you press Send.`,
    alsoMarkApplied: 'and mark as applied in qor',
    expiresIn: (m: number) => `Expires in ${m} min`,
    stillWaiting: 'Still waiting for you',
    answeredElsewhere: (via: string, t: string) => `Already confirmed from ${via} · ${t}`,
    declinedElsewhere: (via: string) => `Declined on ${via}`,
    expiredElsewhere: 'This confirmation expired.',
    changed: 'This changed. Look again.',
    changedRow: 'changed',
    offlineKept: 'Chrome is offline. Your answer is kept and runs when it reconnects.',
    needsYou: 'qor needs you · Confirm',
    stepOfOnDevice: (step: string, device: string) => `${step} · ${device}`,

    ...CONFIRM_PRIMARY_LABELS,

    caption: 'What will be sent',
    columns: { field: 'Field', value: 'Value' },
    masked: '\u2022\u2022\u2022\u2022\u2022\u2022',
    maskedNote: '(you typed this)',
    maskedLabel: 'hidden value, typed by you',
    noThumbnail: 'No preview — the page is in a minimised Chrome window. Open in Chrome to look.',
    openInChrome: 'Open in Chrome',
    thumbnailAlt: (title: string) => `The page as qor sees it before: ${title}`,
    thumbnailLoading: 'Loading preview…',
    uploadTo: (dest: string) => `to ${dest}`,
    sandbox: (runtime: string, sandbox: string) => `${runtime} · ${sandbox}`,
    fromTo: (from: string, to: string) => `${from} → ${to}`,
    budgetUsed: (used: string) => `Daily budget used (${used}). Resumes at midnight.`,
    budgetUsedAt: (used: string, at: string) => `Daily budget used (${used}). Resumes at ${at}.`,
    deleteWhat: (n: number, what: string) => `${n} ${what}`,
    patchBefore: 'Before',
    patchAfter: 'After',
    reason: 'Why',
    questionPlaceholder: 'Type your answer',
    answerLeft: (n: number) => `${n} character${plural(n)} left`,
    answerOver: (n: number) => `${n} character${plural(n)} too many`,
    questionLegend: 'Your answer',
    sources: {
      profile: 'from your profile',
      cv: 'from your CV',
      literal: 'from qor',
      ask: 'you typed this',
      existing: 'already on the page',
      eo: 'from your equal opportunities answers',
      answers: 'from your saved answers',
      ai: 'written by qor, check it',
    },
    kindWords: {
      form_step: 'Next page',
      form_submit: 'Send',
      file_upload: 'Upload',
      file_download: 'Download',
      message_send: 'Send message',
      code_run: 'Run script',
      navigate_outside_scope: 'Open a site',
      grant: 'Permission',
      delete: 'Delete',
      mark_applied: 'Mark as applied',
      question: 'Question',
      budget: 'Budget',
      workflow_patch: 'Workflow',
      login: 'Your turn',
    },
  },
  notify: {
    title: (title: string) => title,
    yourTurn: 'Your turn',
    badgeTitle: (n: number) => `qor — ${n} confirmation${plural(n)} waiting`,
    badgeYourTurn: 'qor — your turn',
  },
  takeover: {
    title: 'Your turn',
    body: (site: string) => `Sign in to ${site} yourself. qor isn't watching while you do.`,
    resume: 'Continue',
    paused: 'Screenshots and recording are paused.',
    inChrome: 'Your turn in Chrome — Continue',
  },
  status: {
    idle: 'Waiting for you.',
    paused: 'Paused. Your turn to sign in.',
    stepOf: (i: number, n: number) => (n >= 1_000_000_000 ? `Step ${i}` : `Step ${i} of ${n}`),
    cost: (gbp: string) => `Cost ≈ £${gbp}`,
    journalOk: 'Device journal matches',
    journalWarn: 'Journal not verified',
    chainOk: (t: string) => `Chain verified at ${t}`,
    chainPending: 'Verification pending',
    executing: 'qor is working',
  },
  actors: {
    you: 'You',
    qor: 'qor',
    system: 'System',
  },
  stop: 'Stop',
  pauseAll: 'Pause all automation',
  pauseAllBody: 'Every Allow becomes Ask and running tasks stop.',
  paused: 'Paused',
  grant: {
    title: (h: string) => `Allow qor on ${h}?`,
    titleFiles: (roots: Joinable) => `Allow qor to find files in ${joined(roots)}?`,
    titleApps: (apps: Joinable) => `Allow qor to see and use ${joined(apps)}?`,
    titleScripts: 'Allow qor to run scripts in task folders?',
    scriptsNote: 'Scripts run in a sandbox with no network.',
    task: 'This task',
    always: 'Always',
    never: 'Not now',
    foot: 'Permissions are listed in Devices in qor, where you can change or revoke them.',
    embeddedFrame: (h: string) => `This page embeds the application form from ${h}.`,
    modes: { ask: 'Ask', allow: 'Allow', deny: 'Deny' },
    startAsAsk: 'Permissions start as Ask. You decide each time until you choose Always.',
    osGranted: 'Granted',
    osNeeded: (os: string) => `Needs ${os} permission`,
    openSettings: 'Open System Settings',
    actOn: (h: string) => `act on pages at ${h}`,
    capability: {
      'browser.read': 'read pages',
      'browser.act': 'read and act on pages',
      'browser.record': 'record what you show it',
      'browser.control': 'control the browser',
      'fs.find': 'find files',
      'fs.read': 'read files',
      'fs.write:task': 'write files in task folders',
      'code.run': 'run scripts in task folders',
      'screen.capture': 'see your screen',
      'screen.control': 'use apps on your screen',
    },
  },
  pairing: {
    title: 'Pair this device with qor',
    body: (host: string) => `Go to ${host}/devices/pair and enter this code. It expires in 5 minutes.`,
    open: (host: string) => `Open ${host}`,
    waiting: 'Waiting for you to approve in qor…',
    cancel: 'Cancel',
    codeLabel: 'Pairing code',
    codeHint: 'Letters and numbers, as shown on the device.',
    qrHint: 'Or scan with your phone.',
    wantsToJoin: (name: string) => `${name} wants to join.`,
    asksFor: 'It asks for:',
    approve: 'Approve',
    deny: 'Deny',
    approved: 'This device appears in Devices in qor.',
    done: 'Done',
    denied: 'qor declined this pairing.',
    expired: 'This code expired. Start again.',
    tryAgain: 'Try again',
    fromExtension: 'Opened from qor for Chrome on this computer.',
    from: (city: string) => `from ${city}`,
  },
  devices: {
    title: 'Your devices',
    sub: 'Pair qor for Windows so qor can act on your behalf. Every action shows up here.',
    add: 'Add a device',
    addChrome: 'Get qor for Windows',
    rename: 'Rename',
    remove: 'Remove',
    manage: 'Manage in qor',
    online: 'Online',
    offline: 'Offline',
    lastSeen: (ago: string) => `Last seen ${ago}`,
    permissions: (n: number) => `${n} permission${plural(n)}`,
    comingSoon: 'Coming soon',
    removed: 'This device was removed from qor.',
    themeFollows: 'Theme follows your qor setting',
    change: 'Change',
    openFolder: 'Open task folder',
    version: (v: string) => `v${v}`,
    kind: {
      browser_extension: 'qor for Chrome',
      desktop: 'qor for Mac / Windows',
    },
    platform: {
      chrome: 'Chrome',
      edge: 'Edge',
      firefox: 'Firefox',
      windows: 'Windows',
      macos: 'macOS',
      linux: 'Linux',
    },
  },
  offline: {
    reconnecting: 'Reconnecting…',
    unreachable: 'qor is unreachable. Your tasks will continue when it is back.',
    deviceOffline: (d: string) => `Your ${d} went offline; qor will continue when it reconnects.`,
    deviceOfflineLong: (d: string) => `${d} has been offline for 30 minutes. Open the panel to continue.`,
    updateRequired: (app: string) => `Update ${app} to continue.`,
    blockedSite: 'qor does not work on banking, payment or government ID sites.',
    nativeMissing: 'Install qor for Mac to attach files from this computer. Or pick a CV from Documents.',
    sandboxMissing:
      'This computer cannot run scripts safely (needs Windows 11 with Execution Containers). qor skipped the script.',
    openChrome: 'Open Chrome to continue — the task is waiting.',
    since: (ago: string) => `Since ${ago}`,
    update: 'Update',
  },
  time: {
    justNow: 'just now',
    minutesAgo: (m: number) => `${m} min ago`,
    hoursAgo: (h: number) => `${h} h ago`,
    yesterday: 'Yesterday',
    via: {
      web: 'qor on the web',
      extension: 'qor for Chrome',
      desktop: 'qor on your computer',
      phone: 'your phone',
    },
  },
  activity: {
    empty: 'Nothing yet. Everything qor does for you will appear here.',
    preview: 'Preview',
    filters: {
      all: 'All',
      confirmations: 'Confirmations',
      permissions: 'Permissions',
      devices: 'Devices',
    },
  },
  scripts: {
    unavailable: 'Running scripts is not available in qor for Windows yet.',
    settings: 'Running scripts: Not available in this version.',
  },
  fields: {
    needYou: (n: number) => (n === 1 ? 'One field needs you' : `${n} fields need you`),
    showMe: 'Show me',
    rejectedInput: 'Workday did not accept typed input.',
  },
  saved: {
    toast: (title: string, company: string, fit: string) => `Saved · ${title}, ${company} · ${fit}`,
    open: 'Open in qor',
  },
  reassurance: {
    newVersion: "Saved to this workspace's Files as a new version; your original stays in Documents.",
  },
  findCv: {
    button: 'Find my CV',
    or: 'or',
    intro: 'qor for Windows can look for it on this computer.',
    looking: 'Looking in Documents, Desktop, Downloads and OneDrive',
    question: 'Which file is your CV?',
    useThis: 'Use this one',
    none: 'None of these',
    kind: {
      cv: 'Looks like a CV',
      cover_letter: 'Cover letter',
      other: 'Other',
    },
    added: (name: string) => `${name} added.`,
    nothingFound: 'No CV found in Documents, Desktop, Downloads or OneDrive.',
    nothingAdded: 'Nothing was added.',
    offline: 'qor for Windows is offline. Open it on this computer.',
    addDesktop: 'Add qor for Windows',
    tryAgain: 'Look again',
    uploadTitle: (name: string) => `Upload ${name} to qor?`,
    uploadPrimary: 'Upload CV',
    uploadIntent:
      'qor will copy this file into a task folder on this computer and add it to your qor account. Nothing else is read.',
    destination: 'Your qor account',
    namesOnly: 'qor only sees file names until you choose a file to upload.',
    failed: 'qor could not finish looking. Try again, or choose the file yourself.',
  },
  desktopDev: {
    badge: 'Developer build',
    show: 'How to get it',
    hide: 'Hide',
    note:
      'qor for Windows is not available to download yet. A developer can build the installer from the desktop source with its build script; the installer lands in the build folder under installer. Then open qor for Windows, choose to pair this device and enter the code shown here.',
  },
} as const;

type DeepReadonly<T> = T extends (...args: never[]) => unknown
  ? T
  : T extends object
    ? { readonly [K in keyof T]: DeepReadonly<T[K]> }
    : T;

function deepFreeze<T>(value: T): DeepReadonly<T> {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value as DeepReadonly<T>;
}

/** The kit's copy table. Read-only at run time as well as in its type. */
export const copy = deepFreeze(table);
export type Copy = typeof copy;
