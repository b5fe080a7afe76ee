// The frame of every child window: registration duties, geometry beacon, closing rules.
import { beacon, messageBox, WSClient, recoverOffscreen, controlsIn } from './shared';

export interface ChildOptions {
  /** Close when another log is loaded. */
  closeOnLogLoaded?: boolean;
  /** Close on Escape (when no dialog claims the key). */
  closeOnEscape?: boolean;
  /** The page sends "window-ready" itself once its start data arrived. */
  manualReady?: boolean;
  /** Asked before the window closes by Escape; false keeps it open. */
  beforeClose?: () => Promise<boolean> | boolean;
}

export class ChildWindow {
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private readySent = false;

  constructor(readonly ws: WSClient, readonly windowType: string, readonly opts: ChildOptions = {}) {
    ws.on('main-closing', () => this.closeNow());
    ws.on('focus-window', (d) => { if (d?.windowId === windowType) window.focus(); });
    ws.on('duplicate-window', () => {
      void messageBox('Window', 'This window is already open.').then(() => this.closeNow());
      setTimeout(() => this.closeNow(), 1500);
    });
    if (opts.closeOnLogLoaded) ws.on('log-loaded', () => this.closeNow());
    ws.on('server-boot', () => { if (!opts.manualReady && !this.readySent) this.ready(); });
    if (opts.closeOnEscape) {
      window.addEventListener('keydown', (e) => {
        if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('.modal-backdrop')) return;
        e.preventDefault();
        void this.requestClose();
      });
    }
    window.addEventListener('resize', () => {
      if (this.resizeTimer) clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => this.sendGeometry(), 1000);
    });
    window.addEventListener('pagehide', () => {
      this.sendGeometry();
      ws.send('window-closing', { windowId: windowType });
    });
    setTimeout(recoverOffscreen, 500);
    focusHomeOnOpen();
  }

  ready(): void {
    this.readySent = true;
    this.ws.send('window-ready', { windowId: this.windowType });
  }

  sendGeometry(): void {
    beacon('/window/geometry', {
      windowId: this.windowType, x: window.screenX, y: window.screenY,
      width: window.outerWidth, height: window.outerHeight,
    });
  }

  async requestClose(): Promise<void> {
    if (this.opts.beforeClose && !(await this.opts.beforeClose())) return;
    this.closeNow();
  }

  closeNow(): void {
    window.close();
  }
}

// The focus a window opens with: where it was put, and whether it still stands untouched there.
let placed: HTMLElement | null = null;
let untouched = true;

/**
 * The home of a window: the element the page marks data-focus-home, else the first enabled control
 * of its content, else the content itself (a window only to read: the arrow keys then scroll it).
 */
function focusHome(): HTMLElement | null {
  const marked = document.querySelector<HTMLElement>('[data-focus-home]');
  if (marked) return !(marked as HTMLInputElement).disabled && marked.getClientRects().length > 0 ? marked : null;
  const main = document.querySelector<HTMLElement>('main');
  if (!main) return null;
  const first = controlsIn(main)[0];
  if (first) return first;
  if (!main.hasAttribute('tabindex')) main.tabIndex = -1;
  return main;
}

/**
 * Puts the focus on the window's home while it stands where it was first put and the operator has
 * pressed no key or button since; a page calls it again once its content has come, so the focus
 * moves along to the first control that came with it.
 */
export function settleFocusHome(): void {
  if (!untouched) return;
  const at = document.activeElement;
  if (at && at !== document.body && at !== placed) { untouched = false; return; }
  const h = focusHome();
  if (!h || h === placed) return;
  placed = h;
  h.focus();
}

/** A window opens with its first useful control focused, so the keys work at once. */
function focusHomeOnOpen(): void {
  const touched = (e: Event) => {
    if (e.type === 'focusin' && e.target === placed) return;
    untouched = false;
    for (const t of ['keydown', 'pointerdown', 'focusin']) window.removeEventListener(t, touched, true);
  };
  for (const t of ['keydown', 'pointerdown', 'focusin']) window.addEventListener(t, touched, true);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', settleFocusHome, { once: true });
  else queueMicrotask(settleFocusHome);
}
