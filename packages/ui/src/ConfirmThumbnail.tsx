// The picture of the page before the step. The user confirms the preview rows,
// not the picture, so nothing waits for it: a placeholder stands in while the
// surface fetches it with its own credentials.
import { copy } from './copy.ts';
import { Button } from './primitives.tsx';

export interface ConfirmThumbnailProps {
  /** The service-side name of the picture; absent when the capture failed. */
  thumbnailRef?: string | undefined;
  /** The resolved image address; absent while it is being fetched. */
  thumbnailSrc?: string | undefined;
  /** The request's title, for the picture's alternative text. */
  title: string;
  openInChromeHref?: string | undefined;
  onOpenInChrome?: (() => void) | undefined;
}

export function ConfirmThumbnail({ thumbnailRef, thumbnailSrc, title, openInChromeHref, onOpenInChrome }: ConfirmThumbnailProps) {
  if (thumbnailRef) {
    if (thumbnailSrc) return <img class="qor-thumb" src={thumbnailSrc} alt={copy.confirm.thumbnailAlt(title)} />;
    return (
      <div class="qor-thumb qor-thumb--empty" aria-busy="true">
        {copy.confirm.thumbnailLoading}
      </div>
    );
  }
  return (
    <div class="qor-preview__line qor-preview__line--note" data-thumbnail="none">
      <span>{copy.confirm.noThumbnail}</span>
      {openInChromeHref ? (
        <a class="qor-link" href={openInChromeHref} target="_blank" rel="noopener noreferrer">
          {copy.confirm.openInChrome}
        </a>
      ) : onOpenInChrome ? (
        <Button variant="ghost" size="sm" onClick={() => onOpenInChrome()}>
          {copy.confirm.openInChrome}
        </Button>
      ) : null}
    </div>
  );
}
