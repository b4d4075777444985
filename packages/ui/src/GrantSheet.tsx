// Asks whether the service may use one capability on one target. It only
// reports the choice; its owner turns the choice into an answer.
import type { Capability } from '@qor/protocol';
import { useId } from 'preact/hooks';
import { copy } from './copy.ts';
import { Button, Pill, cx } from './primitives.tsx';

/** What a permission is about: a site, some folder roots or some apps. */
export type GrantTarget = { host: string } | { roots: readonly string[] } | { apps: readonly string[] };

export type GrantChoice = 'task' | 'always' | 'never';

export type OsPermission =
  | { state: 'granted' }
  | { state: 'needed'; os: string; onOpenSettings?: (() => void) | undefined };

/** The question: one sentence structure for sites, folders and apps. */
export function grantTitle(target: GrantTarget, capability: Capability): string {
  if ('host' in target) return copy.grant.title(target.host);
  if ('roots' in target) return capability === 'code.run' ? copy.grant.titleScripts : copy.grant.titleFiles(target.roots);
  return copy.grant.titleApps(target.apps);
}

/** The body paragraph, or the empty text when there is nothing to add. */
export function grantBody(capability: Capability, why?: string, embeddedFrom?: string): string {
  return [
    why,
    embeddedFrom ? copy.grant.embeddedFrame(embeddedFrom) : undefined,
    capability === 'code.run' ? copy.grant.scriptsNote : undefined,
  ]
    .filter((s): s is string => typeof s === 'string' && s !== '')
    .join(' ');
}

export interface GrantSheetProps {
  target: GrantTarget;
  capability: Capability;
  onChoose: (choice: GrantChoice) => void;
  why?: string | undefined;
  embeddedFrom?: string | undefined;
  osPermission?: OsPermission | undefined;
  busy?: boolean;
  className?: string | undefined;
}

export function GrantSheet({ target, capability, onChoose, why, embeddedFrom, osPermission, busy = false, className }: GrantSheetProps) {
  const id = useId();
  const body = grantBody(capability, why, embeddedFrom);
  return (
    <section
      class={cx('qor-grant', className)}
      role="group"
      aria-labelledby={`${id}-title`}
      aria-describedby={body ? `${id}-body` : undefined}
      data-capability={capability}
    >
      <h2 id={`${id}-title`} class="qor-title">
        {grantTitle(target, capability)}
      </h2>
      {body && (
        <p id={`${id}-body`} class="qor-body">
          {body}
        </p>
      )}
      {osPermission && (
        <div class="qor-grant__os">
          {osPermission.state === 'granted' ? (
            <Pill variant="ok">{copy.grant.osGranted}</Pill>
          ) : (
            <>
              <Pill variant="warn">{copy.grant.osNeeded(osPermission.os)}</Pill>
              {osPermission.onOpenSettings && (
                <Button variant="ghost" size="sm" onClick={() => osPermission.onOpenSettings?.()}>
                  {copy.grant.openSettings}
                </Button>
              )}
            </>
          )}
        </div>
      )}
      <div class="qor-grant__actions">
        <Button disabled={busy} onClick={() => onChoose('task')}>
          {copy.grant.task}
        </Button>
        <Button disabled={busy} onClick={() => onChoose('always')}>
          {copy.grant.always}
        </Button>
        <Button variant="ghost" disabled={busy} onClick={() => onChoose('never')}>
          {copy.grant.never}
        </Button>
      </div>
      <p class="qor-meta">{copy.grant.foot}</p>
    </section>
  );
}
