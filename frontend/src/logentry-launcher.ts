// Opens the log-entry form pre-filled with a call (used by the spot windows).
import { api, WSClient } from './shared';
import { openWindow } from './window-manager';

export interface MemberFill { name: string; velt: string; qth: string; spc: string }
export interface PrefillRequest { call: string; freq?: string; jumMarker?: string; tune?: boolean; member?: MemberFill }

/** The form to open: the compact one when the setting says "compact". */
export function entryWindowFor(leLoggingMode: string | undefined): 'logentry' | 'logentry-compact' {
  return leLoggingMode === 'compact' ? 'logentry-compact' : 'logentry';
}

export async function launchLogEntry(ws: WSClient, req: PrefillRequest, setStatus: (s: string) => void): Promise<void> {
  let mode: string | undefined;
  try { mode = (await api('GET', '/settings'))?.leLoggingMode; } catch { mode = undefined; }
  const type = entryWindowFor(mode);
  const payload: Record<string, unknown> = { call: req.call };
  if (req.member) payload.member = req.member;
  if (req.freq) payload.freq = req.freq;
  if (req.jumMarker) payload.jumMarker = req.jumMarker;

  let waiter: Promise<void> | null = null;
  let readyFired = false;
  let readyResolve: () => void = () => {};
  waiter = new Promise<void>((r) => { readyResolve = r; });
  ws.on('window-ready', (d) => {
    if (d?.windowId === type || d?.windowId === 'logentry' || d?.windowId === 'logentry-compact') {
      readyFired = true;
      readyResolve();
    }
  });
  const res = await openWindow(ws, `/${type}.html`);
  if (!res) return;
  if (res.alreadyOpen) {
    ws.send('logentry-prefill', payload);
  } else {
    await Promise.race([waiter, new Promise((r) => setTimeout(r, 15000))]);
    if (readyFired) await new Promise((r) => setTimeout(r, 100));
    ws.send('logentry-prefill', payload);
  }
  setStatus(`Populated log entry with ${req.call}` + (req.freq ? ` on ${req.freq}` : ''));
  if (req.tune && req.freq) {
    const hz = Math.round(parseFloat(req.freq) * 1_000_000);
    if (Number.isFinite(hz)) api('POST', '/radio/frequency', { freqHz: hz }).catch(() => {});
  }
}
