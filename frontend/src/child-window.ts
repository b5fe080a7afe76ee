// The frame of every child window: registration duties, geometry beacon, closing rules.
import { beacon, messageBox, WSClient, recoverOffscreen } from './shared';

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
