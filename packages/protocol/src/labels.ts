// The primary-button verbs of confirmations. The worker writes `primaryLabel`
// from this table and the UI kit's copy carries the same entries, so a button
// reads the same on every surface.

/** The cap of a confirmation's `primaryLabel`, in UTF-16 code units. */
export const PRIMARY_LABEL_MAX = 32;

/**
 * Shortens a label to at most `max` code units, keeping the verb at the
 * front: the first max − 1 units, trailing white space removed, then "…".
 */
export function fitLabel(label: string, max: number = PRIMARY_LABEL_MAX): string {
  if (label.length <= max) return label;
  return label.slice(0, Math.max(0, max - 1)).trimEnd() + '\u2026';
}

export const CONFIRM_PRIMARY_LABELS = Object.freeze({
  submit: 'Send application',
  step: 'Continue',
  upload: (fileName: string): string => fitLabel('Upload ' + fileName),
  code: 'Run script',
  navigate: (host: string): string => fitLabel('Open ' + host),
  grantTask: 'Allow for this task',
  answer: 'Answer',
  budgetContinue: 'Continue tomorrow',
  patch: 'Update workflow',
  markApplied: 'Mark as applied',
  delete: (count: number): string => `Delete ${count} item${count === 1 ? '' : 's'}`,
} as const);
