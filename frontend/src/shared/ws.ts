// The websocket client: registers the window, queues while disconnected,
// reconnects after 2 to 5 s and reloads the page when the program restarted.
// A window without its token is refused: it says so and stops trying.
// It names the run the page was loaded from when it registers, so a page of
// an earlier run is never taken for a window of the running one.
import { adoptRun, noteRestarted, onRestart, runID, showSignedOut, signedOut, wasRestarted } from './session';

export type Handler = (data: any) => void;

let clockSkewMs = 0;
/** The program's clock as this page sees it: local time plus the announced skew. */
export function appNow(): Date {
  return new Date(Date.now() + clockSkewMs);
}

export class WSClient {
  private ws: WebSocket | null = null;
  private queue: string[] = [];
  private handlers = new Map<string, Handler[]>();
  private bootId: string | null = runID() || null;
  private closing = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  connected = false;

  /** The program was restarted since this page loaded: it no longer speaks for the running one. */
  get restarted(): boolean { return wasRestarted(); }
  /** What the page does then (also when a request of the page is refused for it); it reloads unless it says otherwise. */
  set onRestart(action: () => void) { onRestart(action); }

  constructor(readonly windowType: string) {
    this.on('server-boot', (d) => {
      const id = d?.bootID ?? '';
      if (this.bootId === null) { this.bootId = id; adoptRun(id); } else if (id !== this.bootId) noteRestarted();
    });
    this.on('time-anchor', (d) => {
      const s = Number(d?.skewMs);
      clockSkewMs = Number.isFinite(s) ? s : 0;
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && !this.connected && !this.closing) this.connect();
    });
    window.addEventListener('pagehide', () => this.close());
  }

  on(type: string, h: Handler): void {
    const list = this.handlers.get(type) ?? [];
    list.push(h);
    this.handlers.set(type, list);
  }

  connect(): void {
    if (this.closing) return;
    if (this.timer) { clearTimeout(this.timer); this.timer = null; }
    if (this.ws && (this.ws.readyState === WebSocket.OPEN || this.ws.readyState === WebSocket.CONNECTING)) return;
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${proto}//${location.host}/api/ws`);
    this.ws = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      this.connected = true;
      const data = this.bootId ? { windowType: this.windowType, bootID: this.bootId } : { windowType: this.windowType };
      ws.send(JSON.stringify({ type: 'register', data }));
      const pending = this.queue;
      this.queue = [];
      for (const m of pending) ws.send(m);
    };
    ws.onmessage = (ev) => {
      let msg: any;
      try { msg = JSON.parse(String(ev.data)); } catch { return; }
      if (!msg || typeof msg.type !== 'string') return;
      for (const h of this.handlers.get(msg.type) ?? []) {
        try { h(msg.data); } catch (e) { setTimeout(() => { throw e; }); }
      }
    };
    ws.onclose = async () => {
      this.connected = false;
      if (this.ws === ws) this.ws = null;
      if (this.closing) return;
      if (!opened && await signedOut()) {
        this.closing = true;
        showSignedOut();
        return;
      }
      if (this.closing) return;
      this.timer = setTimeout(() => this.connect(), 2000 + Math.random() * 3000);
    };
  }

  /** The boot id of the run this page belongs to; null until the first registration. */
  get bootID(): string | null {
    return this.bootId;
  }

  send(type: string, data?: unknown): void {
    const text = JSON.stringify(data === undefined ? { type } : { type, data });
    if (this.ws && this.ws.readyState === WebSocket.OPEN) {
      this.ws.send(text);
      return;
    }
    if (this.closing) return;
    this.queue.push(text);
    if (this.queue.length > 100) this.queue.shift();
  }

  /** Sends the last messages and closes with status 1000; nothing is queued afterwards. */
  close(): void {
    if (this.closing) return;
    this.closing = true;
    if (this.timer) clearTimeout(this.timer);
    try { this.ws?.close(1000); } catch { /* already gone */ }
  }
}
