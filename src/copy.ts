// The desktop-only lines. Everything else comes from the kit's table, which is
// re-exported here so a screen takes both from one place.
import { copy } from '@qor/ui';

export { copy };

const plural = (n: number): string => (n === 1 ? '' : 's');

export const desktopCopy = Object.freeze({
  pairAuto: 'Sign in to qor in the qor window and this computer connects on its own. No code needed.',
  pairOpen: 'Open qor',
  pairWithCode: 'Use a code instead',
  noTask: 'Nothing running. Start a task from qor.',
  // The confirm sheet's offline notice, for this computer rather than a browser.
  confirmOffline: 'This computer is offline. Your answer is kept and runs when it reconnects.',
  nav: Object.freeze({
    tasks: `${copy.nouns.task}s`,
    activity: copy.nouns.activity,
    settings: 'Settings',
  }),
  control: Object.freeze({
    takeOver: 'Take over',
    handBack: 'Hand back to qor',
    takenOver: 'You have the task. qor is paused. Hand back when you are done.',
    failed: 'qor could not reach your account. Try again.',
    folderFailed: "qor could not open this task's folder. It may not have one yet.",
    /** A row's button, named by its task so that two tasks never read alike. */
    forTask: (action: string, task: string) => `${action}: ${task}`,
  }),
  folders: Object.freeze({
    title: 'Folders qor may search',
    found: 'Found',
    missing: 'Not on this computer',
    none: 'qor will not search this computer until you choose a folder.',
    namesOnly: 'qor only sees file names until you choose a file to upload.',
    save: 'Save folders',
    saved: 'Folders saved.',
    saveFailed: 'qor could not save your folders. Try again.',
  }),
  scripts: Object.freeze({
    title: 'Running scripts',
    unavailable: 'Not available in this version.',
  }),
  identity: Object.freeze({
    title: 'Device key',
    windows: 'Key stored in Windows Credential Manager',
    mac: 'Key stored in your macOS Keychain',
    linux: 'Key stored in your system keyring',
    dev: 'Developer key stored in a file on this computer',
    sameUser:
      'Apps running under your account on this computer can read it. If you think it was copied, remove this device in qor and pair again.',
    problem: "qor cannot read this device's key. Remove the device in qor, then pair again.",
    unreachable: "qor cannot reach your system keyring, so it cannot read this device's key now.",
  }),
  settings: Object.freeze({
    title: 'Settings',
    version: 'Version',
    quitHint: 'To quit, choose Quit qor in the tray menu.',
    startAtSignIn: 'Start qor when you sign in',
    startAtSignInFailed: 'qor could not change how it starts. Try again.',
  }),
  activity: Object.freeze({ filterLabel: 'Show' }),
  wizard: Object.freeze({
    title: 'Set up qor on this computer',
    foldersBody: 'Choose where qor may look when a task needs a file from this computer.',
    next: 'Continue',
    doneTitle: 'qor is ready on this computer',
    doneBody: 'qor asks before it uploads a file. You can change folders in Settings.',
    done: copy.pairing.done,
    doneFailed: 'qor could not finish setting up. Try again.',
  }),
  // What the host knows is wrong; its log says why.
  notices: Object.freeze({
    vovi: 'qor cannot run tasks on this computer: its background service is not running. qor keeps trying to start it. If this stays, reinstall qor.',
    keyring:
      "qor cannot reach your system keyring, so it cannot keep this device paired. Start your desktop's keyring, then quit qor and open it again.",
    tray: 'Your desktop shows no tray icons. To come back here, open qor again from your applications.',
    sandbox:
      'qor shows web pages without the system sandbox here, because bubblewrap cannot run. Install bubblewrap or allow it to run, then quit qor and open it again.',
    relaunch:
      'Pairing links and opening qor again cannot reach this qor: another program is using its name. Quit qor and open it again; if this stays, restart your computer.',
  }),
  // The host's tray menu carries the same texts; change the two together.
  tray: Object.freeze({
    online: 'qor · Online',
    offline: 'qor · Offline',
    waiting: (n: number) => `${n} confirmation${plural(n)} waiting`,
    stopCurrent: 'Stop current task',
    open: 'Open qor',
    browser: "Open qor's browser",
    settings: 'Settings…',
    quit: 'Quit qor',
  }),
});
