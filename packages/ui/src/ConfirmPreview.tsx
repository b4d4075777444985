// What a confirmation will do, by kind. These rows, not the picture of the
// page, are what the user confirms, and their hash goes back with the answer.
import { type AttachmentPreview, type ConfirmationPreview, type FieldPreview, type GrantScope, MAX_ANSWER_LENGTH, type PreviewOf } from '@qor/protocol';
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { copy } from './copy.ts';
import { describeValue, formatBytes, formatClock, hostOf } from './format.ts';
import { AttachmentChip, FileChip, Sep, cx } from './primitives.tsx';

/** The hosts, else the roots, else the apps of a scope; the empty text for the empty scope. */
export function scopeWords(scope: GrantScope | undefined): string {
  if (!scope) return '';
  if ('hosts' in scope && scope.hosts.length > 0) return scope.hosts.join(', ');
  if ('roots' in scope && scope.roots.length > 0) return scope.roots.join(', ');
  if ('apps' in scope && scope.apps.length > 0) return scope.apps.join(', ');
  return '';
}

/** The host a preview lands on, or undefined when it names none (an empty host counts as none). */
export function previewOrigin(preview: ConfirmationPreview): string | undefined {
  let host: string | undefined;
  switch (preview.kind) {
    case 'form_step':
    case 'form_submit':
      host = hostOf(preview.target.origin);
      break;
    case 'file_upload':
      host = preview.target ? hostOf(preview.target.origin) : undefined;
      break;
    case 'navigate_outside_scope':
      host = hostOf(preview.to);
      break;
    case 'grant':
      host = scopeWords(preview.scope);
      break;
    case 'login':
      host = preview.site;
      break;
    default:
      host = undefined;
  }
  return host ? host : undefined;
}

/** Only these kinds act on a page that was pictured before the step. */
export function hasThumbnailSlot(kind: ConfirmationPreview['kind']): boolean {
  return kind === 'form_step' || kind === 'form_submit' || kind === 'file_upload';
}

type LineStyle = 'plain' | 'muted' | 'note';

function Line({ style = 'plain', children }: { style?: LineStyle; children: ComponentChildren }) {
  return <div class={cx('qor-preview__line', style !== 'plain' && `qor-preview__line--${style}`)}>{children}</div>;
}

export function FieldTable({ fields, changedLabels }: { fields: readonly FieldPreview[]; changedLabels?: readonly string[] | undefined }) {
  return (
    <table class="qor-table">
      <caption>{copy.confirm.caption}</caption>
      <thead>
        <tr>
          <th scope="col">{copy.confirm.columns.field}</th>
          <th scope="col">{copy.confirm.columns.value}</th>
        </tr>
      </thead>
      <tbody>
        {fields.map((field, i) => {
          const changed = changedLabels?.includes(field.label) ?? false;
          return (
            <tr key={`${i}:${field.label}`} data-changed={changed ? 'true' : undefined}>
              <th scope="row">{field.label}</th>
              <td>
                {field.masked ? (
                  // The producer already replaced the value by a mask, but even
                  // that never reaches the screen: the length is nobody's business.
                  <>
                    <span class="qor-table__value" role="img" aria-label={copy.confirm.maskedLabel}>
                      {copy.confirm.masked}
                    </span>
                    <span class="qor-table__source">{copy.confirm.maskedNote}</span>
                  </>
                ) : (
                  <>
                    <span class="qor-table__value">{field.value}</span>
                    <span class="qor-table__source">{copy.confirm.sources[field.source]}</span>
                  </>
                )}
                {changed && <span class="qor-table__changed">{copy.confirm.changedRow}</span>}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export interface ConfirmPreviewProps {
  preview: ConfirmationPreview;
  /** The choices of a question. */
  options?: readonly string[] | undefined;
  changedLabels?: readonly string[] | undefined;
  attachmentHref?: ((attachment: AttachmentPreview) => string | undefined) | undefined;
  /** The mark-as-applied check box of a form submission. */
  alsoMarkApplied?: boolean;
  onAlsoMarkAppliedChange?: ((value: boolean) => void) | undefined;
  /** The typed or chosen answer of a question. */
  answer?: string;
  onAnswerChange?: ((value: string) => void) | undefined;
  /** The picture of the page (`ConfirmThumbnail`), for the kinds that have one. */
  thumbnail?: ComponentChildren;
}

export function ConfirmPreview(props: ConfirmPreviewProps) {
  const { preview } = props;
  const slot = hasThumbnailSlot(preview.kind) ? props.thumbnail : null;
  return (
    <div class="qor-preview" data-kind={preview.kind}>
      <PreviewRows {...props} />
      {slot}
    </div>
  );
}

function PreviewRows(props: ConfirmPreviewProps) {
  const { preview } = props;
  switch (preview.kind) {
    case 'form_step':
      return (
        <>
          <FieldTable fields={preview.fields} changedLabels={props.changedLabels} />
          <Line style="note">{copy.confirm.stepNote}</Line>
        </>
      );
    case 'form_submit':
      return <FormSubmitRows {...props} preview={preview} />;
    case 'file_upload':
      return (
        <>
          <Line>
            <AttachmentChip attachment={preview.attachment} href={props.attachmentHref?.(preview.attachment)} />
          </Line>
          <Line style="muted">{copy.confirm.uploadTo(preview.destination)}</Line>
        </>
      );
    case 'file_download':
      // The record names the file, its size and where it goes; showing them
      // lets the user see what they allow, worded like an upload.
      return (
        <>
          <Line>
            <FileChip name={preview.name} meta={preview.bytes !== undefined ? formatBytes(preview.bytes) : undefined} />
          </Line>
          <Line style="muted">{copy.confirm.uploadTo(preview.destination)}</Line>
        </>
      );
    case 'message_send':
      return (
        <>
          <Line>{copy.confirm.uploadTo(preview.recipient)}</Line>
          <Line style="muted">{preview.summary}</Line>
        </>
      );
    case 'code_run': {
      const text = [preview.entry, ...preview.args].join(' ');
      return (
        <>
          <Line style="muted">{copy.confirm.sandbox(preview.runtime, preview.sandbox)}</Line>
          <pre class="qor-code" tabIndex={0} role="region" aria-label={preview.entry}>
            {text}
          </pre>
          <Line style="note">{preview.fsPolicy}</Line>
        </>
      );
    }
    case 'navigate_outside_scope':
      return (
        <>
          <Line>{copy.confirm.fromTo(hostOf(preview.from), hostOf(preview.to))}</Line>
          <Line style="muted">{preview.reason}</Line>
        </>
      );
    case 'grant': {
      const words = copy.grant.capability[preview.capability];
      const scope = scopeWords(preview.scope);
      return (
        <>
          <Line>{scope !== '' ? `${words} · ${scope}` : words}</Line>
          <Line style="muted">{preview.why}</Line>
        </>
      );
    }
    case 'question':
      return <QuestionRows {...props} preview={preview} />;
    case 'budget':
      return <Line>{copy.confirm.budgetUsedAt(preview.used, formatClock(preview.resetsAt))}</Line>;
    case 'workflow_patch':
      return (
        <>
          <Line>
            <span class="qor-meta">{copy.confirm.patchBefore}</span>
            <span class="qor-preview__value">{describeValue(preview.before)}</span>
          </Line>
          <Line>
            <span class="qor-meta">{copy.confirm.patchAfter}</span>
            <span class="qor-preview__value">{describeValue(preview.after)}</span>
          </Line>
          <Line style="muted">{preview.reason}</Line>
        </>
      );
    case 'delete':
      return <Line>{copy.confirm.deleteWhat(preview.count, preview.what)}</Line>;
    case 'mark_applied':
      return (
        <Line>
          <span>
            {preview.company}
            <Sep />
            {preview.title}
          </span>
        </Line>
      );
    case 'login':
      return <Line style="muted">{copy.takeover.body(preview.site)}</Line>;
  }
}

function FormSubmitRows({ preview, ...props }: ConfirmPreviewProps & { preview: PreviewOf<'form_submit'> }) {
  return (
    <>
      <FieldTable fields={preview.fields} changedLabels={props.changedLabels} />
      {preview.attachments.map((a) => (
        <Line key={a.documentId}>
          <AttachmentChip attachment={a} href={props.attachmentHref?.(a)} />
        </Line>
      ))}
      <label class="qor-preview__line qor-preview__check">
        <input
          type="checkbox"
          class="qor-check"
          checked={props.alsoMarkApplied ?? preview.alsoMarkApplied}
          onChange={(e) => props.onAlsoMarkAppliedChange?.(e.currentTarget.checked)}
        />
        <span>{copy.confirm.alsoMarkApplied}</span>
      </label>
    </>
  );
}

function QuestionRows({ preview, options, answer = '', onAnswerChange }: ConfirmPreviewProps & { preview: PreviewOf<'question'> }) {
  const id = useId();
  const choices = options ?? [];
  return (
    <>
      <Line>{preview.question}</Line>
      {choices.length > 0 && !preview.freeText ? (
        <fieldset class="qor-preview__line qor-preview__choices">
          <legend class="qor-sr-only">{copy.confirm.questionLegend}</legend>
          {choices.map((option, i) => (
            <label key={`${i}:${option}`} class="qor-preview__choice">
              <input
                type="radio"
                class="qor-radio"
                name={`${id}-answer`}
                value={option}
                checked={answer === option}
                onChange={() => onAnswerChange?.(option)}
              />
              <span>{option}</span>
            </label>
          ))}
        </fieldset>
      ) : (
        <div class="qor-preview__line">
          <label class="qor-sr-only" for={`${id}-answer`}>
            {copy.confirm.questionLegend}
          </label>
          <textarea
            id={`${id}-answer`}
            class="qor-input qor-preview__answer"
            rows={3}
            placeholder={copy.confirm.questionPlaceholder}
            value={answer}
            aria-describedby={`${id}-count`}
            aria-invalid={answer.length > MAX_ANSWER_LENGTH ? 'true' : undefined}
            onInput={(e) => onAnswerChange?.(e.currentTarget.value)}
          />
          <p id={`${id}-count`} class="qor-meta qor-preview__count">
            {answer.length > MAX_ANSWER_LENGTH
              ? copy.confirm.answerOver(answer.length - MAX_ANSWER_LENGTH)
              : copy.confirm.answerLeft(MAX_ANSWER_LENGTH - answer.length)}
          </p>
        </div>
      )}
    </>
  );
}
