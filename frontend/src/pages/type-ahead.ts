// Keys typed while the entry window settles what a key started. Tab from the call waits for the
// member check before the focus moves on, and Enter waits until the QSO is logged and the form
// emptied; an operator who types on meanwhile means the member number, or the next call. Such keys
// are held and played back in order once the window has settled, so they land where they would
// have landed for an operator who waited. When what was started fails (the QSO was not logged) the
// held keys are dropped: they must not end up in the entry that is still there.
import { dialogTakes } from '../shared';

interface HeldKey { key: string; code: string; shiftKey: boolean }

/** Keys that type or move on; function keys, Escape and shortcuts act at once. */
function typing(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return false;
  return e.key.length === 1 || e.key === 'Backspace' || e.key === 'Tab' || e.key === 'Enter';
}

function tabbable(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('input, select, textarea, button, [tabindex]')].filter((e) =>
    e.tabIndex >= 0 && !(e as HTMLInputElement).disabled && e.getClientRects().length > 0 && !e.closest('[inert], .hidden'));
}

/** The focus moves as Tab moves it, a text field's text selected. */
function moveFocus(back: boolean): void {
  const all = tabbable();
  if (all.length === 0) return;
  const i = all.indexOf(document.activeElement as HTMLElement);
  const next = all[(i < 0 ? (back ? all.length - 1 : 0) : i + (back ? all.length - 1 : 1)) % all.length];
  next.focus();
  if (next instanceof HTMLInputElement && next.type === 'text') next.select();
}

/** Types one character (or a Backspace) into the focused text field, as the keyboard would. */
function typeInto(k: HeldKey): void {
  const t = document.activeElement;
  if (!(t instanceof HTMLInputElement) || t.type !== 'text' || t.readOnly || t.disabled) return;
  const start = t.selectionStart ?? t.value.length, end = t.selectionEnd ?? start;
  if (k.key === 'Backspace') {
    if (start === end && start === 0) return;
    t.setRangeText('', start === end ? start - 1 : start, end, 'end');
    t.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
    return;
  }
  if (t.maxLength >= 0 && t.value.length - (end - start) + k.key.length > t.maxLength) return;
  t.setRangeText(k.key, start, end, 'end');
  t.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: k.key }));
}

/** Plays a held Tab or Enter to the page's own handlers; what none of them took does what the key does. */
function press(k: HeldKey): void {
  const t = (document.activeElement as HTMLElement | null) ?? document.body;
  const ev = new KeyboardEvent('keydown', { key: k.key, code: k.code, shiftKey: k.shiftKey, bubbles: true, cancelable: true });
  if (!t.dispatchEvent(ev)) return;
  if (k.key === 'Tab') moveFocus(k.shiftKey);
  else if (t instanceof HTMLButtonElement) t.click();
}

export class TypeAhead {
  private settling = 0;
  private held: HeldKey[] = [];

  constructor() {
    // Before every other listener of the page, the dialogs' included.
    window.addEventListener('keydown', (e) => {
      if (!e.isTrusted || (this.settling === 0 && this.held.length === 0)) return;
      if (e.key === 'Escape' && !dialogTakes(e)) { this.held = []; return; }  // Escape empties the form: what was typed ahead goes too
      if (!typing(e) || dialogTakes(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      this.held.push({ key: e.key, code: e.code, shiftKey: e.shiftKey });
    }, true);
  }

  /**
   * Runs what a key started; keys typed meanwhile wait for it. It resolves true when they may
   * follow (they are then played), false to drop them.
   */
  async settle(work: () => Promise<boolean>): Promise<void> {
    this.settling++;
    let goOn = false;
    try {
      goOn = await work();
    } finally {
      this.settling--;
      if (!goOn) this.held = [];
      this.play();
    }
  }

  private play(): void {
    while (this.settling === 0 && this.held.length > 0) {
      const k = this.held.shift()!;
      if (k.key === 'Tab' || k.key === 'Enter') press(k);
      else typeInto(k);
    }
  }
}
