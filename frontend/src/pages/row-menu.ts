// The log table's row menu: a small pop-up list of actions at a point on the page,
// reached by the keyboard as the menu bar's lists are.
import { el } from '../shared';

export type RowMenuItem = { label: string; act: () => void; key?: string; disabled?: boolean; id?: string } | '-';

let openMenu: { box: HTMLElement; back: HTMLElement | null } | null = null;

export function closeRowMenu(): void {
  if (!openMenu) return;
  const { box, back } = openMenu;
  openMenu = null;
  box.remove();
  back?.focus();
}

export const rowMenuOpen = (): boolean => openMenu !== null;

/** Shows the menu with its top left corner at (x, y), kept inside the window; focus returns to "back" on closing. */
export function showRowMenu(x: number, y: number, items: RowMenuItem[], back: HTMLElement | null): void {
  closeRowMenu();
  const box = el('div', { class: 'menu-list row-menu', role: 'menu', id: 'row-menu', 'aria-label': 'Row actions' });
  for (const it of items) {
    if (it === '-') { box.append(el('div', { class: 'menu-sep', role: 'separator' })); continue; }
    const b = el('button', { type: 'button', role: 'menuitem', class: 'menu-item', id: it.id, disabled: !!it.disabled },
      el('span', { text: it.label }), el('span', { class: 'menu-key', text: it.key ?? '' }));
    b.addEventListener('click', (e) => { e.stopPropagation(); closeRowMenu(); it.act(); });
    box.append(b);
  }
  box.addEventListener('keydown', (e) => {
    const btns = [...box.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')];
    const i = btns.indexOf(document.activeElement as HTMLButtonElement);
    const to = e.key === 'ArrowDown' ? (i + 1) % btns.length : e.key === 'ArrowUp' ? (i - 1 + btns.length) % btns.length
      : e.key === 'Home' ? 0 : e.key === 'End' ? btns.length - 1 : -1;
    if (to >= 0) { e.preventDefault(); btns[to]?.focus(); }
    else if (e.key === 'Escape' || e.key === 'Tab') { e.preventDefault(); e.stopPropagation(); closeRowMenu(); }
    e.stopPropagation();  // the table's keys stay with the table
  });
  box.style.position = 'fixed';
  document.body.append(box);
  const r = box.getBoundingClientRect();
  box.style.left = `${Math.max(0, Math.min(x, window.innerWidth - r.width))}px`;
  box.style.top = `${Math.max(0, Math.min(y, window.innerHeight - r.height))}px`;
  openMenu = { box, back };
  box.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
}

document.addEventListener('mousedown', (e) => {
  if (openMenu && !openMenu.box.contains(e.target as Node)) closeRowMenu();
});
window.addEventListener('blur', () => closeRowMenu());
