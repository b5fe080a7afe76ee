import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

// The module reads the page's address and the run it was served by when it loads; a page without
// a token is enough here.
vi.stubGlobal('location', { search: '', pathname: '/', hash: '' });
vi.stubGlobal('history', { state: null, replaceState: () => {} });
vi.stubGlobal('document', { querySelector: (s: string) => (s === 'meta[name="velt-run"]' ? { content: 'run-1' } : null) });
let api: typeof import('./api').api;
let beacon: typeof import('./api').beacon;
let session: typeof import('./session');
beforeAll(async () => { ({ api, beacon } = await import('./api')); session = await import('./session'); });
afterEach(() => { vi.useRealTimers(); vi.unstubAllGlobals(); });

/** A fetch whose first call fails as a lost connection does, and whose later calls answer {"ok":true}. */
function flakyFetch() {
  const calls: string[] = [];
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
    calls.push(`${init.method} ${url}`);
    if (calls.length === 1) throw new TypeError('Failed to fetch');
    return new Response('{"ok":true}', { status: 200 });
  }));
  return calls;
}

describe('api after a network failure', () => {
  it('sends a read once more after a second', async () => {
    vi.useFakeTimers();
    for (const method of ['GET', 'head']) {
      const calls = flakyFetch();
      const reply = api(method, '/log/path');
      await vi.advanceTimersByTimeAsync(1000);
      await expect(reply).resolves.toEqual({ ok: true });
      expect(calls).toEqual([`${method} /api/log/path`, `${method} /api/log/path`]);
    }
  });

  it('never repeats a request that may have acted: the failure is the caller\'s', async () => {
    for (const method of ['POST', 'PUT', 'PATCH', 'DELETE']) {
      const calls = flakyFetch();
      await expect(api(method, '/qsos', { call: 'W1AW' })).rejects.toThrow('Failed to fetch');
      expect(calls).toEqual([`${method} /api/qsos`]);
    }
  });
});

describe('the run a page belongs to', () => {
  it('is named by every request and beacon, and a refusal naming another run is acted on once', async () => {
    const sent: { url: string; run: string | null }[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ url, run: new Headers(init.headers).get('X-Velt-Run') });
      if (url.startsWith('/api/qsos/')) return new Response('VeltLogger was restarted', { status: 409, headers: { 'X-Velt-Run': 'run-2' } });
      if (url === '/api/files/save') return new Response('a save is running', { status: 409 });
      return new Response('{"ok":true}', { status: 200 });
    }));
    const beacons: string[] = [];
    vi.stubGlobal('navigator', { sendBeacon: (url: string) => { beacons.push(url); return true; } });
    let restarts = 0;
    session.onRestart(() => { restarts++; });

    await expect(api('GET', '/log/path')).resolves.toEqual({ ok: true });
    await expect(api('POST', '/files/save', {})).rejects.toThrow('HTTP 409: a save is running');
    expect(restarts).toBe(0);
    await expect(api('DELETE', '/qsos/2?rowId=7')).rejects.toThrow('HTTP 409: VeltLogger was restarted');
    await expect(api('PUT', '/qsos/1?rowId=8', { call: 'QX3CCC' })).rejects.toThrow('HTTP 409');
    expect(restarts).toBe(1);
    expect(session.wasRestarted()).toBe(true);
    expect(sent.map((s) => s.run)).toEqual(['run-1', 'run-1', 'run-1', 'run-1']);

    beacon('/exit', {});
    beacon('/rbn/disconnect?reason=window-close', {});
    expect(beacons).toEqual(['/api/exit?run=run-1', '/api/rbn/disconnect?reason=window-close&run=run-1']);
  });
});
