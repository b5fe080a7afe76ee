// The accessibility guide: a quick-reference table of the features, then the detailed guide.
import { el } from '../shared';
import { helpPage, p, kbd, list, table, section } from './help-page';

const { body } = helpPage('accessibility', 'Accessibility Features');

const quick: [string, string][] = [
  ['Tab navigation', 'Every field, button and list is reached with Tab and Shift+Tab in a fixed order.'],
  ['Menu access keys', 'Alt with the underlined letter opens a menu of the main window; F10 moves to the menu bar.'],
  ['Log-entry shortcuts and function keys', 'F1 to F7 jump to the call, member number, SPC, name, comment and frequency fields; Alt+S logs the QSO.'],
  ['Previous-QSO and partial-match lists', 'Arrow keys move through the lists, Enter takes the chosen call, Escape leaves them.'],
  ['Sortable grid columns', 'Column headers are buttons: Enter or Space sorts by that column, again to reverse.'],
  ['QSO timer window', 'A separate window with the elapsed time of the current QSO in large digits.'],
  ['Duplicate warnings', 'A duplicate call plays a sound and is announced to the screen reader.'],
  ['Clipboard and validation announcements', 'Copies and field errors are spoken through live regions.'],
  ['Band auto-fill', 'The band follows the typed frequency and the change is announced.'],
  ['Radio status announcements', 'Connecting, losing and regaining the radio are announced.'],
];

body.append(
  el('p', { text: 'This guide lists the features that make the program usable with a keyboard alone, with a screen reader, and with high-contrast or reduced-motion settings.' }),
  section('quick', 'Quick reference', table(['Feature', 'How to use it'], quick.map(([a, b]) => [a, b]))),
  section('screen-readers', 'Screen-reader support',
    list([
      'Every control carries an ARIA label that names it the way it is shown.',
      'Dialogs keep the focus inside them until they close (focus trapping); Escape cancels them.',
      'Status lines are live regions: results, errors and notices are read out as they appear.',
    ])),
  section('keyboard', 'Keyboard navigation',
    p('The main window\'s log table takes the focus with Tab; the arrow keys, Home and End move the selection, Shift extends it. ',
      kbd('F10'), ' moves to the menu bar, the arrow keys move between the menus, Escape returns to the table.')),
  section('main-keys', 'Main window shortcuts',
    table(['Keys', 'Action'], [
      [kbd('Ctrl+N'), 'New log'], [kbd('Ctrl+O'), 'Open a log'], [kbd('Ctrl+S'), 'Save the log'],
      [kbd('Ctrl+Shift+S'), 'Save the log under another name'], [kbd('Ctrl+,'), 'Settings'], [kbd('Ctrl+Q'), 'Exit'],
      [kbd('Alt+F'), 'File menu'], [kbd('Alt+H'), 'Help menu'],
    ])),
  section('entry-keys', 'Log-entry window shortcuts',
    table(['Keys', 'Action'], [
      [kbd('F1'), 'Call field'], [kbd('F2'), 'Member number field'], [kbd('F3'), 'SPC or state field'],
      [kbd('F4'), 'Name field'], [kbd('F5'), 'Comment field'], [kbd('F6'), 'Check the member number'], [kbd('F7'), 'Frequency field'],
      [kbd('Alt+S'), 'Log the QSO'], [kbd('Alt+C'), 'Clear the form'], [kbd('Alt+T'), 'Set the time on to now'],
      [kbd('Alt+V'), 'Switch between the full and the compact view'], [kbd('Escape'), 'Clear the form and return to the call'],
    ])),
  section('audio', 'Audible feedback',
    p('A short tone marks a duplicate call and a logged QSO; the sounds follow the system volume and can be turned off in Settings.')),
  section('contrast', 'High contrast and reduced motion',
    p('The dark theme and the system\'s high-contrast setting are followed; with reduced motion asked for, lists and help pages jump instead of scrolling smoothly. Ctrl with + and - zooms each window, and the zoom is kept per window.')),
  section('dupes', 'Previous QSOs and duplicate detection',
    p('While a call is typed, the previous QSOs with that station are listed under the form and a duplicate on the same band and mode is flagged in colour, by sound and by an announcement.')),
);
