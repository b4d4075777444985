// The kit's own small building blocks. They depend on nothing of the page
// that hosts them, so the kit looks the same in every surface.
import type { AttachmentPreview } from '@qor/protocol';
import type { ButtonHTMLAttributes, PartialAnchorHTMLAttributes, ComponentChildren, Ref } from 'preact';
import { copy } from './copy.ts';
import { fileKind, formatAttachmentMeta } from './format.ts';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

/** Joins class names, skipping empty and absent ones. */
export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter((n): n is string => typeof n === 'string' && n !== '').join(' ');
}

export interface ButtonClassOptions {
  variant?: ButtonVariant | undefined;
  size?: ButtonSize | undefined;
  block?: boolean | undefined;
  className?: string | undefined;
}

/** "qor-btn qor-btn--<variant> [qor-btn--<size>] [qor-btn--block] [extra]". */
export function buttonClass({ variant = 'secondary', size = 'md', block = false, className }: ButtonClassOptions = {}): string {
  return cx('qor-btn', `qor-btn--${variant}`, size !== 'md' && `qor-btn--${size}`, block && 'qor-btn--block', className);
}

type ButtonOwn = {
  variant?: ButtonVariant | undefined;
  size?: ButtonSize | undefined;
  block?: boolean | undefined;
  className?: string | undefined;
  ref?: Ref<HTMLButtonElement> | undefined;
};

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, keyof ButtonOwn | 'class'> & ButtonOwn;

export function Button({ variant, size, block, className, type = 'button', ref, ...rest }: ButtonProps) {
  return <button {...rest} ref={ref} type={type} class={buttonClass({ variant, size, block, className })} />;
}

type LinkOwn = Omit<ButtonOwn, 'ref'> & { ref?: Ref<HTMLAnchorElement> | undefined };

export type LinkButtonProps = Omit<PartialAnchorHTMLAttributes<HTMLAnchorElement>, keyof LinkOwn | 'class' | 'role'> &
  LinkOwn & { href: string };

/** A link dressed as a button, for hand-offs that open an address. */
export function LinkButton({ variant, size, block, className, ref, ...rest }: LinkButtonProps) {
  return <a {...rest} ref={ref} class={buttonClass({ variant, size, block, className })} />;
}

export type PillVariant = 'ok' | 'warn' | 'danger' | 'neutral';

/** A status word; the dot only decorates, the word carries the meaning. */
export function Pill({
  variant = 'neutral',
  className,
  children,
}: {
  variant?: PillVariant;
  className?: string | undefined;
  children: ComponentChildren;
}) {
  return (
    <span class={cx('qor-pill', `qor-pill--${variant}`, className)}>
      {variant !== 'neutral' && <span class="qor-pill__dot" aria-hidden="true" />}
      {children}
    </span>
  );
}

export type DotTone = 'idle' | 'accent' | 'ok';

export function Dot({
  tone = 'idle',
  pulse = false,
  className,
}: {
  tone?: DotTone;
  pulse?: boolean;
  className?: string | undefined;
}) {
  return (
    <span
      class={cx('qor-dot', tone !== 'idle' && `qor-dot--${tone}`, pulse && 'qor-dot--pulse', className)}
      aria-hidden="true"
    />
  );
}

export interface FileChipProps {
  name: string;
  meta?: string | undefined;
  /** Makes the chip a link that opens in a new window without referrer. */
  href?: string | undefined;
  /** Makes the chip a button, when no address is given. */
  onClick?: (() => void) | undefined;
  size?: 'sm' | 'md';
  className?: string | undefined;
}

export function FileChip({ name, meta, href, onClick, size = 'md', className }: FileChipProps) {
  const cls = cx('qor-chip', size === 'sm' && 'qor-chip--sm', className);
  const inner = (
    <>
      <span class="qor-chip__kind" aria-hidden="true">
        {fileKind(name)}
      </span>
      <span class="qor-chip__body">
        <span class="qor-chip__name">{name}</span>
        {meta ? <span class="qor-chip__meta">{meta}</span> : null}
      </span>
    </>
  );
  if (href) {
    return (
      <a class={cls} href={href} target="_blank" rel="noopener noreferrer">
        {inner}
      </a>
    );
  }
  if (onClick) {
    return (
      <button type="button" class={cls} onClick={() => onClick()}>
        {inner}
      </button>
    );
  }
  return <span class={cls}>{inner}</span>;
}

export function AttachmentChip({
  attachment,
  href,
  onClick,
  size,
  className,
}: {
  attachment: AttachmentPreview;
  href?: string | undefined;
  onClick?: (() => void) | undefined;
  size?: 'sm' | 'md';
  className?: string | undefined;
}) {
  return (
    <FileChip
      name={attachment.name}
      meta={formatAttachmentMeta(attachment)}
      href={href}
      onClick={onClick}
      size={size}
      className={className}
    />
  );
}

/** A decorative middle dot between two parts of a line. */
export function Sep() {
  return (
    <span class="qor-sep" aria-hidden="true">
      {' · '}
    </span>
  );
}

/** Joins the non-empty text parts with " · ". */
export function joinMeta(parts: readonly (string | false | null | undefined)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' · ');
}

export function Wordmark({ className }: { className?: string | undefined }) {
  return <span class={cx('qor-pair__wordmark', className)}>{copy.product.name}</span>;
}
