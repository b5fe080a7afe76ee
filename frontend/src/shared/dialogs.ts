// Message boxes and confirmations. Texts go in with textContent.
import { el } from './dom';

let open = 0;
export function dialogOpen(): boolean { return open > 0; }

/** When the dialog on top showed (the clock of events' timeStamp), one a list for each open dialog. */
const shownAt: number[] = [];

/**
 * True when a dialog is open and the key was pressed after it showed: the key is the dialog's.
 * A key pressed before it showed (typed ahead for the form behind it, and delivered only now)
 * never answers a question the operator has not seen.
 */
export function dialogTakes(e: KeyboardEvent): boolean {
  return open > 0 && e.timeStamp >= (shownAt[shownAt.length - 1] ?? 0);
}

/**
 * Gives the focus back when a dialog closes: to the element that had it before, or, when that
 * is gone, can no longer take it, or was the page itself, to the page's home element (the one
 * marked data-focus-home), so that Tab goes on from where the work is.
 */
export function returnFocus(prev: Element | null): void {
  if (prev instanceof HTMLElement && prev !== document.body && prev.isConnected) {
    prev.focus();
    if (document.activeElement === prev) return;
  }
  if (document.querySelector('.modal-backdrop')) return;  // another dialog still holds the focus
  document.querySelector<HTMLElement>('[data-focus-home]')?.focus();
}

/** The enabled, shown controls inside an element, in Tab order. */
export function controlsIn(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('input, select, textarea, button, a[href], [tabindex]')].filter((e) =>
    e.tabIndex >= 0 && !(e as HTMLInputElement).disabled && e.getClientRects().length > 0);
}

/**
 * Makes a page's own dialog modal for the keyboard, as the message boxes are: the focus goes to
 * first (the dialog itself while it loads, say), Tab and Shift+Tab stay inside it, and Escape calls
 * close, unless another dialog opened over it holds the keys. The function returned gives the
 * focus back to where it was; close calls it once the dialog is gone.
 */
export function modalKeys(backdrop: HTMLElement, close: () => void, first: HTMLElement): () => void {
  const prevFocus = document.activeElement;
  const onKey = (e: KeyboardEvent) => {
    const all = document.querySelectorAll('.modal-backdrop');
    if (all[all.length - 1] !== backdrop) return;
    if (e.key === 'Escape') {
      e.preventDefault(); e.stopPropagation();
      close();
    } else if (e.key === 'Tab') {
      const cs = controlsIn(backdrop);
      if (cs.length === 0) { e.preventDefault(); return; }
      const i = cs.indexOf(document.activeElement as HTMLElement);
      const at = e.shiftKey ? (i <= 0 ? cs.length - 1 : -1) : (i < 0 || i === cs.length - 1 ? 0 : -1);
      if (at >= 0) { e.preventDefault(); cs[at].focus(); }
    }
  };
  document.addEventListener('keydown', onKey, true);
  first.focus();
  return () => {
    document.removeEventListener('keydown', onKey, true);
    returnFocus(prevFocus);
  };
}

/**
 * Shows a modal box and resolves with the label of the chosen button, or
 * with the last button's label when Escape closes it.
 */
export function messageBox(title: string, text: string, buttons: string[] = ['OK'], extra?: HTMLElement): Promise<string> {
  return new Promise((resolve) => {
    const prevFocus = document.activeElement as HTMLElement | null;
    const body = el('div', { class: 'modal-body', id: 'modal-text' });
    body.textContent = text;
    if (extra) body.append(extra);
    const btnRow = el('div', { class: 'modal-buttons' });
    const box = el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'modal-title', 'aria-describedby': 'modal-text' },
      el('h2', { id: 'modal-title', text: title }), body, btnRow);
    const backdrop = el('div', { class: 'modal-backdrop' }, box);
    let shown = 0;
    const done = (label: string) => {
      open--;
      shownAt.splice(shownAt.lastIndexOf(shown), 1);
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      returnFocus(prevFocus);
      resolve(label);
    };
    const btns = buttons.map((b, i) => {
      const bt = el('button', { type: 'button', class: i === 0 ? 'primary' : '', text: b });
      bt.addEventListener('click', () => done(b));
      btnRow.append(bt);
      return bt;
    });
    const onKey = (e: KeyboardEvent) => {
      // Pressed before the question showed, or held down from before: not an answer.
      if (e.timeStamp < shown || (e.repeat && !extra?.contains(e.target as Node))) {
        e.preventDefault(); e.stopPropagation();
        return;
      }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); done(buttons[buttons.length - 1]); }
      else if (e.key === 'Tab') {
        const f = btns.indexOf(document.activeElement as HTMLButtonElement);
        if (f >= 0) { e.preventDefault(); btns[(f + (e.shiftKey ? btns.length - 1 : 1)) % btns.length].focus(); }
      } else if (e.key === 'Enter' && !(document.activeElement instanceof HTMLButtonElement) && (!extra || document.activeElement instanceof HTMLInputElement)) {
        e.preventDefault(); e.stopPropagation(); done(buttons[0]);
      } else if (!extra?.contains(e.target as Node)) {
        e.stopPropagation();
      }
    };
    // Keys inside the dialog's own content (a list to choose from) reach it, and go no further.
    extra?.addEventListener('keydown', (e) => e.stopPropagation());
    document.addEventListener('keydown', onKey, true);
    open++;
    document.body.append(backdrop);
    btns[0]?.focus();
    shown = performance.now();
    shownAt.push(shown);
  });
}

/** A list to pick one entry from; double-click or Enter takes one. Resolves null when cancelled. */
export function chooseFromList(title: string, heading: string, items: string[]): Promise<string | null> {
  let sel = 0;
  const lis: HTMLLIElement[] = [];
  const ul = el('ul', { class: 'choices', role: 'listbox', tabindex: '0', 'aria-label': heading });
  let resolveChoice: (v: string | null) => void = () => {};
  const mark = () => lis.forEach((li, i) => li.setAttribute('aria-selected', String(i === sel)));
  items.forEach((it, i) => {
    const li = el('li', { role: 'option', text: it });
    li.addEventListener('click', () => { sel = i; mark(); });
    li.addEventListener('dblclick', () => { sel = i; resolveChoice(items[i]); });
    lis.push(li);
    ul.append(li);
  });
  mark();
  ul.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') { sel = Math.min(items.length - 1, sel + 1); mark(); e.preventDefault(); }
    else if (e.key === 'ArrowUp') { sel = Math.max(0, sel - 1); mark(); e.preventDefault(); }
    else if (e.key === 'Enter') { e.preventDefault(); resolveChoice(items[sel]); }
  });
  return new Promise((resolve) => {
    let settled = false;
    resolveChoice = (v) => {
      if (settled) return;
      settled = true;
      (document.querySelector('.modal-backdrop:last-child .modal-buttons button:last-child') as HTMLButtonElement | null)?.click();
      resolve(v);
    };
    messageBox(title, heading, ['Use Selected', 'Cancel'], ul).then((b) => {
      if (settled) return;
      settled = true;
      resolve(b === 'Use Selected' ? items[sel] : null);
    });
    setTimeout(() => ul.focus(), 0);
  });
}

export interface PromptField { id: string; label: string; value?: string; required?: boolean; upper?: boolean; placeholder?: string; maxLength?: number }

/**
 * A dialog of text fields; resolves with the trimmed values when the first
 * button is chosen (and every required field holds text), else null.
 */
export async function promptFields(title: string, text: string, fields: PromptField[], buttons: [string, string] = ['OK', 'Cancel']): Promise<Record<string, string> | null> {
  const inputs = new Map<string, HTMLInputElement>();
  const box = el('div', { class: 'prompt-fields' }, ...fields.map((f) => {
    const inp = el('input', { type: 'text', id: 'prompt-' + f.id, value: f.value ?? '', placeholder: f.placeholder ?? '', spellcheck: 'false',
      maxlength: f.maxLength ? String(f.maxLength) : undefined });
    if (f.upper) inp.addEventListener('input', () => { inp.value = inp.value.toUpperCase(); });
    inputs.set(f.id, inp);
    return el('label', { class: 'field', for: 'prompt-' + f.id }, el('span', { text: f.label }), inp);
  }));
  setTimeout(() => inputs.values().next().value?.focus(), 0);
  for (;;) {
    const b = await messageBox(title, text, buttons, box);
    if (b !== buttons[0]) return null;
    const out: Record<string, string> = {};
    let missing = false;
    for (const f of fields) {
      const v = inputs.get(f.id)!.value.trim();
      out[f.id] = f.upper ? v.toUpperCase() : v;
      inputs.get(f.id)!.classList.toggle('invalid', !!f.required && v === '');
      if (f.required && v === '') missing = true;
    }
    if (!missing) return out;
  }
}
