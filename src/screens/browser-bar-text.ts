// The browser bar's words, and how a page action's reply is told back. The
// bar lives above a third-party page, apart from the sheet's copy tables.

export const bbarText = Object.freeze({
  back: 'Back',
  forward: 'Forward',
  reload: 'Reload',
  close: 'Close the browser',
  address: 'Address',
  placeholder: 'Search or type a job site',
  ask: 'Ask qor',
  askIn: (workspace: string) => `Chat about this page in ${workspace}`,
  askInQor: 'Chat about this page in qor',
  saveJob: 'Save job',
  apply: 'Apply with qor',
  trip: 'Save to trip',
  tripTip: 'Save the hotel, flight, place or booking on this page to your trip, with its dates, price and reference',
  material: 'Add to materials',
  materialTip: 'Save this page so topics, flashcards, quizzes and the tutor can use it',
  document: 'Add to workspace',
  documentTip: 'Save this page into the workspace so qor can read it in every chat',
  signingIn: 'Sign in here. qor is not controlling this browser while you do.',
  signedIn: "I've signed in",
  failed: 'That did not work. Try again.',
});

export type PageAction = 'save' | 'apply' | 'ask' | 'material' | 'trip' | 'signin_done';

export const BUSY_NOTES: Readonly<Record<Exclude<PageAction, 'signin_done'>, string>> = Object.freeze({
  save: 'Saving this job…',
  apply: 'Saving it and starting your application…',
  ask: 'Reading the page for qor…',
  material: 'Adding this page…',
  trip: 'Reading the page for your trip…',
});

/** The members of a page action's reply the bar reads; anything else is ignored. */
export interface ActionReply {
  title?: unknown;
  company?: unknown;
  fitWord?: unknown;
  duplicate?: unknown;
  saved?: unknown;
  item?: unknown;
  assumed?: unknown;
}

const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const rec = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The ok note after a page action; none for "signin_done". */
export function actionNote(action: PageAction, reply: unknown, workspaceName: string | undefined): string | undefined {
  const r = rec(reply) as ActionReply;
  switch (action) {
    case 'trip': {
      const item = rec(r.item);
      const as = item['status'] === 'booked' ? ' as booked' : item['status'] === 'idea' ? ' as an idea' : '';
      const assumed = Array.isArray(r.assumed) ? r.assumed.filter((a): a is string => typeof a === 'string') : [];
      const check = assumed.length > 0 ? ` Check ${assumed.join(', ')}.` : '';
      return `Saved to ${workspaceName ?? 'your trip'}${as}: ${str(item['title']) ?? 'this page'}.${check}`;
    }
    case 'material': {
      if (r.duplicate === true) return `Already in ${workspaceName ?? 'this workspace'}.`;
      const title = str(r.title);
      return `Added to ${workspaceName ?? 'your workspace'}${title ? `: ${title}` : ''}.`;
    }
    case 'save': {
      const company = str(r.company);
      const fit = str(r.fitWord);
      return `Saved: ${str(r.title) ?? 'this job'}${company ? ` at ${company}` : ''}${fit ? ` · ${fit}` : ''}`;
    }
    case 'ask':
      return 'Ask qor about it on the left.';
    case 'apply':
      return `Applying to ${str(rec(r.saved)['company']) ?? 'this job'}. Follow it in qor on the left.`;
    case 'signin_done':
      return undefined;
  }
}

/** A failure's own text when it is short enough to read in the bar. */
export function failureText(message: string): string {
  return message !== '' && message.length < 200 ? message : bbarText.failed;
}
