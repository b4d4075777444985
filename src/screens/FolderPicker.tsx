import { Pill } from '@qor/ui';
import { useId } from 'preact/hooks';
import { desktopCopy } from '../copy.ts';
import type { FolderId, FolderView } from '../tray-state.ts';

export interface FolderPickerProps {
  folders: readonly FolderView[];
  chosen: ReadonlySet<FolderId>;
  onChange: (chosen: Set<FolderId>) => void;
  legend?: string;
  disabled?: boolean;
}

/** The labels of the chosen folders that exist, in list order: "Documents, Desktop, Downloads". */
export function chosenLabels(folders: readonly FolderView[], chosen: ReadonlySet<FolderId>): string {
  return folders
    .filter((f) => f.exists && chosen.has(f.id))
    .map((f) => f.label)
    .join(', ');
}

/** One box per known folder. A folder that is not on this computer can never be ticked. */
export function FolderPicker({ folders, chosen, onChange, legend = desktopCopy.folders.title, disabled = false }: FolderPickerProps) {
  const id = useId();
  const toggle = (folder: FolderId, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(folder);
    else next.delete(folder);
    onChange(next);
  };
  return (
    <fieldset class="desk-folders" disabled={disabled}>
      <legend class="qor-meta desk-folders__legend">{legend}</legend>
      <ul class="desk-folders__list">
        {folders.map((f) => {
          const box = `${id}-${f.id}`;
          return (
            <li key={f.id} class="desk-folders__row">
              <input
                id={box}
                type="checkbox"
                class="qor-check"
                checked={f.exists && chosen.has(f.id)}
                disabled={!f.exists}
                onChange={(e) => toggle(f.id, e.currentTarget.checked)}
              />
              <label for={box} class="desk-folders__label">
                <span class="qor-body">{f.label}</span>
                <span class="qor-meta desk-folders__path">{f.path}</span>
              </label>
              {f.exists ? <Pill variant="ok">{desktopCopy.folders.found}</Pill> : <Pill>{desktopCopy.folders.missing}</Pill>}
            </li>
          );
        })}
      </ul>
    </fieldset>
  );
}
