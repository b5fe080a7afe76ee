// Opening child windows through the program.
import { api, messageBox, WSClient } from './shared';

export interface OpenResult {
  success: boolean; alreadyOpen?: boolean; openWindowId?: string; raised?: boolean; error?: string;
}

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
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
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
  let reply: OpenResult | null = null;
  const text = await res.text();
  try { reply = JSON.parse(text); } catch { reply = null; }
  if (!res.ok || !reply || !reply.success) {
    const msg = reply?.error || (!res.ok && text.trim()) || 'Failed to open window.';
    await messageBox('Browser Error', msg);
    return null;
  }
  if (reply.alreadyOpen && reply.openWindowId) ws.send('focus-window', { windowId: reply.openWindowId });
  return reply;
}

// Api import kept for pages that call the window routes directly.
export { api };
