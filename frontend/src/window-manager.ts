// Opening child windows: the program starts them, or, where it starts no browser, this page opens them.
import { api, messageBox, refusedAsEarlierRun, runHeaders, WSClient } from './shared';
import type { OpenInPage, WindowOpen } from './shared/replies';

/** The program's reply to a window it opened or raised, or one this page is to open. */
export type OpenResult = Extract<WindowOpen, { success: true }>;

/**
 * Opens the window in this browser, named after its window id (asking again finds the same
 * window), at the program's size: the features give the page's size, resizeTo the window's as the
 * program keeps it. False when the browser refused (its pop-up blocker).
 */
export function openInThisBrowser(w: OpenInPage): boolean {
  const place = w.x || w.y ? `,left=${w.x},top=${w.y}` : '';
  let win: Window | null = null;
  try { win = window.open(w.url, w.windowId, `popup,width=${w.width},height=${w.height}${place}`); } catch { win = null; }
  if (!win) return false;
  try { win.resizeTo(w.width, w.height); } catch { /* the size of the features stands */ }
  return true;
}

export const blockedWindowText = (origin: string) =>
  'The browser blocked the new window: it does not let this page open pop-up windows. ' +
  `Allow pop-ups for ${origin} (the blocked pop-up sign at the end of the address bar, or the browser's ` +
  'site settings), then try again.';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Asks the program to open a page in its own window. A network failure is tried
 * once more after 1 s. An already open window is asked to come forward.
 * Resolves with the reply, or null when the window could not be opened.
 */
export async function openWindow(ws: WSClient, path: string, width = 0, height = 0, switchLayout = false): Promise<OpenResult | null> {
  const body = { path, width, height, switchLayout };
  let res: Response;
  const post = () => fetch('/api/window/open', {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...runHeaders() }, body: JSON.stringify(body),
  });
  try {
    res = await post();
  } catch {
    await sleep(1000);
    try {
      res = await post();
    } catch {
      await messageBox('Connection Error', 'Unable to open window. The application may still be reconnecting after sleep. Please try again.');
      return null;
    }
  }
  let reply: WindowOpen | null = null;
  const text = await res.text();
  if (refusedAsEarlierRun(res)) return null;
  try { reply = JSON.parse(text); } catch { reply = null; }
  if (!res.ok || !reply || !reply.success) {
    const msg = (reply && !reply.success && reply.error) || (!res.ok && text.trim()) || 'Failed to open window.';
    await messageBox('Browser Error', msg);
    return null;
  }
  if (reply.openInPage && !openInThisBrowser(reply.openInPage)) {
    await messageBox('Window Blocked', blockedWindowText(location.origin));
    return null;
  }
  if (reply.alreadyOpen && reply.openWindowId) ws.send('focus-window', { windowId: reply.openWindowId });
  return reply;
}

/**
 * The way to a child window that is handed what it shows (a call, a row) once it listens: a
 * window reports "window-ready" when its page is up, and a message sent to it before is lost.
 * The latest request waits for that report whenever a window this one started has not yet made
 * it, or another request still waits for the program's reply (it may be the one starting the
 * window); a window already open and listening gets it at once. afterReadyMs delays the hand-over
 * after the report. Returns the function that asks for the window with a request, or with a
 * look-up that yields it (null: nothing to show). Asks count in the order they were made: a
 * look-up answered after a later ask was made is dropped, so the later ask is what the window shows.
 */
export function windowHandOff<T>(ws: WSClient, windowId: string, path: string, deliver: (request: T) => void,
  afterReadyMs = 0): (request: T | Promise<T | null>) => Promise<void> {
  let pending: { request: T } | null = null;
  let starting = false;  // started here, no ready report yet
  let readyReports = 0;
  let asking = 0;  // requests waiting for the program's reply
  let asks = 0;
  ws.on('window-ready', (d) => {
    if (d?.windowId !== windowId) return;
    readyReports++;
    starting = false;
    if (!pending) return;
    const { request } = pending;
    pending = null;
    if (afterReadyMs > 0) setTimeout(() => deliver(request), afterReadyMs); else deliver(request);
  });
  return async (asked: T | Promise<T | null>) => {
    const mine = ++asks;
    const request = asked instanceof Promise ? await asked : asked;
    if (request === null || mine !== asks) return;
    pending = { request };  // the window may report ready before the reply comes back
    const readyBefore = readyReports;
    asking++;
    const r = await openWindow(ws, path);
    asking--;
    if (r && !r.alreadyOpen) {
      if (readyReports === readyBefore) starting = true;
      return;
    }
    if (r) deliver(request);
    if (!starting && asking === 0) pending = null;
  };
}

// Api import kept for pages that call the window routes directly.
export { api };
