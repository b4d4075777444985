import { ActivityList, Button, DeviceCard, OfflineNotice, Pill } from '@qor/ui';
import { copy, desktopCopy } from '../copy.ts';
import { appNameForPlatform, canOpenTaskFolder, currentPending, offlineStateOf } from '../tray-state.ts';
import { PendingItemView } from './PendingItem.tsx';
import { TaskRow } from './TaskRow.tsx';
import type { ScreenProps } from './types.ts';

/** This device's rows name it in the activity list. */
export function deviceNamesOf(device: ScreenProps['state']['device']): Record<string, string> | undefined {
  return device ? { [device.id]: device.name } : undefined;
}

export function TraySheet({ state, send, now, platform }: ScreenProps) {
  const { device, relay } = state;
  const notice = offlineStateOf(relay);
  const waiting = currentPending(state.pending);
  const canOpenFolder = canOpenTaskFolder(state.skillsAdvertised);
  return (
    <div class="desk-sheet" data-screen="sheet">
      <header class="desk-header">
        {device && <DeviceCard device={device} online={relay.state === 'ready'} compact now={now} />}
        {state.paused && <Pill variant="warn">{copy.paused}</Pill>}
      </header>
      {notice && (
        <OfflineNotice
          state={notice}
          since={relay.since ? relay.since : undefined}
          appName={appNameForPlatform(platform ?? device?.platform)}
          now={now}
        />
      )}
      <section class="desk-section" aria-label={desktopCopy.nav.tasks}>
        {state.tasks.length === 0 ? (
          <p class="qor-meta">{desktopCopy.noTask}</p>
        ) : (
          state.tasks.map((entry) => (
            <TaskRow key={entry.task.taskId} entry={entry} send={send} deviceName={device?.name} canOpenFolder={canOpenFolder} />
          ))
        )}
      </section>
      {waiting && (
        <PendingItemView
          key={waiting.request.confirmationId}
          item={waiting}
          send={send}
          deviceName={device?.name}
          deviceOffline={notice !== undefined}
          qorOrigin={state.qorOrigin}
          now={now}
        />
      )}
      <section class="desk-section" aria-label={copy.nouns.activity}>
        <ActivityList events={state.activity} deviceNames={deviceNamesOf(device)} now={now} />
      </section>
      <footer class="desk-foot qor-meta">
        <Button variant="ghost" size="sm" onClick={() => void send({ cmd: 'open_qor', path: '/devices' })}>
          {copy.devices.manage}
        </Button>
        <span aria-hidden="true">·</span>
        <span>{copy.devices.themeFollows}</span>
        <Button variant="ghost" size="sm" onClick={() => void send({ cmd: 'open_qor', path: '/profile' })}>
          {copy.devices.change}
        </Button>
      </footer>
    </div>
  );
}
