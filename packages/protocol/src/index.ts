export * from './common.ts';
export * from './hash.ts';
export * from './capability.ts';
export * from './labels.ts';
export * from './confirmation.ts';
