// The program's own replies for the pages' unit tests: recorded by tests/browser/replies.test.mjs
// from the real program (reply-fixtures.json; what varies from run to run is "<key>" or 0).
// A test reads one by name through its schema, and may change values the reply holds, never
// its shape: the result is checked against the schema again.
import type { z } from 'zod';
import recorded from './reply-fixtures.json';

export type ReplyName = keyof typeof recorded;

export function reply<S extends z.ZodType>(schema: S, name: ReplyName, changes: Partial<z.input<S>> = {}): z.output<S> {
  const base = structuredClone(recorded[name]) as object;
  return schema.parse(Array.isArray(base) ? base : { ...base, ...changes });
}
