import * as v from 'valibot';
import { EmptyRecord, Int, Uuid, rangeStr } from './common.ts';

export const CAPABILITIES = [
  'browser.read',
  'browser.act',
  'browser.record',
  'browser.control',
  'fs.find',
  'fs.read',
  'fs.write:task',
  'code.run',
  'screen.capture',
  'screen.control',
] as const;

export const Capability = v.picklist(CAPABILITIES);
export type Capability = v.InferOutput<typeof Capability>;

export const GrantMode = v.picklist(['ask', 'allow', 'deny']);
export type GrantMode = v.InferOutput<typeof GrantMode>;

export const HostScope = v.object({
  hosts: v.pipe(v.array(rangeStr(1, 253)), v.maxLength(200)),
});
export type HostScope = v.InferOutput<typeof HostScope>;

export const RootScope = v.object({
  roots: v.pipe(v.array(rangeStr(1, 1024)), v.maxLength(50)),
});
export type RootScope = v.InferOutput<typeof RootScope>;

export const AppScope = v.object({
  apps: v.pipe(v.array(rangeStr(1, 120)), v.maxLength(50)),
  tier: v.picklist(['view', 'click', 'full']),
});
export type AppScope = v.InferOutput<typeof AppScope>;

export const EmptyScope = EmptyRecord;
export type EmptyScope = v.InferOutput<typeof EmptyScope>;

// Tried in this order and the first shape that fits wins; the empty shape takes
// any object, so it has to stay last: whatever the other shapes refused is
// accepted with all its members dropped.
export const GrantScope = v.union([HostScope, RootScope, AppScope, EmptyScope]);
export type GrantScope = v.InferOutput<typeof GrantScope>;

export const Grant = v.object({
  id: Uuid,
  capability: Capability,
  mode: GrantMode,
  scope: GrantScope,
  // Required even when there is no expiry: `null` says so explicitly.
  expiresAt: v.nullable(Int),
  taskId: v.optional(Uuid),
});
export type Grant = v.InferOutput<typeof Grant>;

export type ScopeKind = 'hosts' | 'roots' | 'apps' | 'none';

/** The scope shape a capability uses. */
export function scopeKindFor(capability: Capability): ScopeKind {
  if (capability.startsWith('browser.')) return 'hosts';
  if (capability === 'fs.find' || capability === 'fs.read') return 'roots';
  if (capability.startsWith('screen.')) return 'apps';
  return 'none';
}
