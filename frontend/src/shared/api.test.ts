import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

// The module reads the page's address when it loads; a page without a token is enough here.
vi.stubGlobal('location', { search: '', pathname: '/', hash: '' });
vi.stubGlobal('history', { state: null, replaceState: () => {} });
let api: typeof import('./api').api;
beforeAll(async () => { ({ api } = await import('./api')); });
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
