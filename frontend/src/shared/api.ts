// The API client: one function for every /api route.
import { refusedAsEarlierRun, runHeaders, showSignedOut, withRun } from './session';

export class ApiError extends Error {
  constructor(message: string, readonly status: number) { super(message); }
}

export interface ApiOptions { timeoutMs?: number }

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const SAFE_TO_REPEAT = new Set(['GET', 'HEAD']);

/**
 * Sends method + "/api" + path relative to the page's origin. A read (GET, HEAD)
 * that fails without any reply is tried once more after 1 s; other methods are
 * not, since the program may have acted before the reply was lost (a QSO would be
 * logged twice). A status outside 2xx becomes an ApiError "HTTP <status>: <text>";
 * an empty body gives undefined.
 */
export async function api<T = any>(method: string, path: string, body?: unknown, opts: ApiOptions = {}): Promise<T> {
  const url = '/api' + path;
  const init: RequestInit = { method, headers: runHeaders() };
  if (body !== undefined) {
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res: Response;
  try {
    res = await fetchWithTimeout(url, init, opts.timeoutMs);
  } catch (e) {
    if ((e as Error).name === 'AbortError' || !SAFE_TO_REPEAT.has(method.toUpperCase())) throw e;
    await sleep(1000);
    res = await fetchWithTimeout(url, init, opts.timeoutMs);
  }
  const text = await res.text();
  if (res.status === 401) showSignedOut();
  refusedAsEarlierRun(res);
  if (res.status < 200 || res.status > 299) throw new ApiError(`HTTP ${res.status}: ${text}`, res.status);
  if (text.trim() === '') return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiError(`Invalid JSON response from ${url}`, res.status);
  }
}

async function fetchWithTimeout(url: string, init: RequestInit, timeoutMs?: number): Promise<Response> {
  if (!timeoutMs) return fetch(url, init);
  const ctl = new AbortController();
  const t = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    return await fetch(url, { ...init, signal: ctl.signal });
  } finally {
    clearTimeout(t);
  }
}

/** File upload as a multipart form with one field "file"; no retry. */
export async function upload<T = any>(path: string, file: Blob, name: string): Promise<T> {
  const fd = new FormData();
  fd.append('file', file, name);
  const res = await fetch('/api' + path, { method: 'POST', body: fd, headers: runHeaders() });
  const text = await res.text();
  if (res.status === 401) showSignedOut();
  refusedAsEarlierRun(res);
  if (res.status < 200 || res.status > 299) throw new ApiError(`HTTP ${res.status}: ${text}`, res.status);
  return (text.trim() === '' ? undefined : JSON.parse(text)) as T;
}

/** A route the program lists but does not serve yet (501): no answer, not an error to show. */
export function notBuilt(e: unknown): boolean {
  return e instanceof ApiError && e.status === 501;
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Fire-and-forget POST that may outlive the page; it names the page's run in its query. */
export function beacon(path: string, body: unknown): void {
  const data = JSON.stringify(body);
  const url = withRun('/api' + path);
  try {
    if (navigator.sendBeacon && navigator.sendBeacon(url, data)) return;
  } catch { /* fall through */ }
  fetch(url, { method: 'POST', body: data, keepalive: true }).catch(() => {});
}
