// The frame of the three help pages: the header with the program's name and version, the
// scrolling body, in-page links that scroll smoothly and move the focus, and Escape to close.
import { el, api, initPage } from '../shared';
import { ChildWindow } from '../child-window';

export const PROGRAM = 'VeltLogger v2';

export interface HelpPage { body: HTMLElement; header: HTMLElement }

/** Builds the page for a window type; the version is filled in when the program reports it. */
export function helpPage(windowType: string, title: string): HelpPage {
  const page = initPage(windowType);
  new ChildWindow(page.ws, windowType, { closeOnEscape: true });
  document.body.classList.add('help');
  const version = el('span', { class: 'help-version', id: 'help-version' });
  const header = el('header', { class: 'help-header' },
    el('h1', { text: `${PROGRAM} — ${title}` }), version, el('span', { class: 'spacer' }));
  const body = el('main', { class: 'help-body', id: 'help-body', tabindex: '-1', 'data-focus-home': '' });
  document.body.append(header, body);
  // The version is set by the program's build, which the pages do not know.
  void api('GET', '/version').then((v) => { if (v?.version) version.textContent = `Version ${v.version}`; }, () => {});
  body.addEventListener('click', (e) => {
    const a = (e.target as Element | null)?.closest?.('a[href^="#"]');
    if (!a) return;
    const id = decodeURIComponent((a.getAttribute('href') ?? '').slice(1));
    if (!id) return;
    e.preventDefault();
    scrollToTarget(body, id);
  });
  page.ws.connect();
  return { body, header };
}

/** Scrolls the body to an element (a chapter heading brings its whole section) and moves the focus there. */
export function scrollToTarget(body: HTMLElement, id: string): void {
  const t = document.getElementById(id);
  if (!t || !body.contains(t)) return;
  const section = t.tagName === 'H2' && t.parentElement?.tagName === 'SECTION' ? t.parentElement : t;
  const top = section.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop - 6;
  const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  body.scrollTo({ top, behavior: smooth ? 'smooth' : 'auto' });
  if (!section.hasAttribute('tabindex')) section.setAttribute('tabindex', '-1');
  section.focus({ preventScroll: true });
}

type Child = Node | string;
/** A paragraph of text. */
export const p = (...c: Child[]) => el('p', {}, ...c);
/** A key name as the keyboard shows it. */
export const kbd = (k: string) => el('kbd', { text: k });
/** A list of items, each a text or nodes. */
export function list(items: (string | Child[])[], ordered = false): HTMLElement {
  const l = el(ordered ? 'ol' : 'ul');
  for (const it of items) l.append(el('li', {}, ...(typeof it === 'string' ? [it] : it)));
  return l;
}
/** A table with a header row. */
export function table(head: string[], rows: Child[][]): HTMLElement {
  return el('table', { class: 'grid' },
    el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((c) => el('td', {}, c))))));
}
/** A section with its heading. */
export function section(id: string, title: string, ...c: (Node | null)[]): HTMLElement {
  return el('section', { 'aria-labelledby': id }, el('h2', { id, text: title }), ...c);
}
