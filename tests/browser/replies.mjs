// The program's reply shapes for the browser tests: the schemas of frontend/src/shared/replies.ts
// and the replies recorded from the real program (frontend/src/shared/reply-fixtures.json).
// A test that must answer a route itself (a full disk, a slow reply, an outside service, a state
// the program cannot be brought to here) answers with fulfillReply, which holds the body to the
// route's schema as strictly as replies.test.mjs holds the program's own replies: a stand-in can
// then never show a page a reply the program would not send. recordedReply starts a body from
// the program's own reply.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { root } from './harness.mjs';

const frontend = join(root, 'frontend');
export const fixtureFile = join(frontend, 'src', 'shared', 'reply-fixtures.json');

let schemas;
/** The schema module as JavaScript, written where it finds the frontend's zod. */
export function loadSchemas() {
  schemas ??= (async () => {
    const ts = createRequire(join(frontend, 'package.json'))('typescript');
    const src = readFileSync(join(frontend, 'src', 'shared', 'replies.ts'), 'utf8');
    const js = ts.transpileModule(src, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
    const dir = join(frontend, 'node_modules', '.cache', 'velt-replies');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, `replies-${process.pid}.mjs`);
    writeFileSync(file, js);
    try {
      return await import(pathToFileURL(file).href);
    } finally {
      rmSync(file, { force: true });
    }
  })();
  return schemas;
}

/** Why a value does not match the named schema, one line per problem; empty when it does. */
export async function mismatch(schema, value) {
  const S = await loadSchemas();
  if (!S[schema]) return `there is no schema ${schema}`;
  const r = S[schema].safeParse(value);
  return r.success ? '' : r.error.issues.map((i) => `  ${i.path.join('.')}: ${i.message}`).join('\n');
}

/**
 * Answers a route with body, once it matches the schema. A body that does not is answered with
 * status 500 naming the problems (so the page is not left waiting) and fails the test.
 * options go to route.fulfill (status, headers, response).
 */
export async function fulfillReply(route, schema, body, options = {}) {
  const problems = await mismatch(schema, body);
  if (!problems) return route.fulfill({ ...options, json: body });
  const what = `a stand-in reply to ${route.request().method()} ${new URL(route.request().url()).pathname} does not match ${schema}:\n${problems}`;
  await route.fulfill({ status: 500, contentType: 'text/plain', body: what });
  throw new Error(what);
}

/** The program's reply recorded under name, with the values in changes put in. */
export function recordedReply(name, changes = {}) {
  const recorded = JSON.parse(readFileSync(fixtureFile, 'utf8'))[name];
  if (recorded === undefined) throw new Error(`no recorded reply "${name}"`);
  return Array.isArray(recorded) ? structuredClone(recorded) : { ...structuredClone(recorded), ...changes };
}
