// The user's guide: fifteen chapters with a table of contents and a jump list.
import { el } from '../shared';
import { helpPage, p, kbd, list, section, scrollToTarget } from './help-page';

const { body, header } = helpPage('userguide', "User's Guide");

type Chapter = [id: string, title: string, content: () => (Node | null)[]];
const link = (id: string, text: string) => el('a', { href: `#${id}`, text });

const CHAPTERS: Chapter[] = [
  ['getting-started', 'Getting started', () => [
    p('On the first start the program asks for your callsign and downloads the club roster. Open an existing ADIF log with File > Open Log, or start a new one with File > New Log.'),
    el('figure', {}, el('img', { src: '/icon-192.png', alt: 'The program icon' }), el('figcaption', { text: 'The program\'s icon in your desktop\'s launcher.' })),
  ]],
  ['main-window', 'The main window', () => [
    p('The main window shows the open log as a table. Click a column heading to sort by it; type in the search box to find a call. Double-click a row to edit that QSO. The line under the table shows the crash-recovery sessions.'),
  ]],
  ['radio-setup', 'Radio setup', () => [
    p('Radio > Setup stores one or more radio configurations: the model, the connection (serial port, rigctld or flrig) and the poll rate. Once connected, the log-entry window follows the radio\'s frequency.'),
  ]],
  ['logging', 'Logging QSOs', () => [
    p('Type the call in the log-entry window; the member number, name and SPC are filled from the roster. Press ', kbd('Enter'), ' or ', kbd('Alt+S'), ' to log the QSO. See ', link('shortcuts', 'Keyboard shortcuts'), ' for the function keys.'),
  ]],
  ['editing', 'Editing and managing QSOs', () => [
    p('Select one or more rows in the main window to edit, delete or save them to a file of their own. Every change is written to the recovery journal before the log is saved.'),
  ]],
  ['awards', 'Awards', () => [
    p('The award windows show your progress toward the club\'s awards from the QSOs in your log, and prepare the application files.'),
  ]],
  ['skimmer', 'The skimmer and the sked page', () => [
    p('The skimmer window lists Reverse Beacon Network spots of members you need for your goals, heard by skimmers near you, together with the club sked page. Settings of the club\'s console skimmer can be imported from its settings file.'),
  ]],
  ['events', 'Club events and sprint logging', () => [
    p('Join a sprint from the Sprint menu: the QSOs made during it are scored and can be exported for submission. Upcoming events are listed under Sprint > View Upcoming Events.'),
  ]],
  ['vaunt', 'The monthly VAUNT report', () => [
    p('Tools > Monthly Vaunt Counts shows the members worked each month outside the sprint windows.'),
  ]],
  ['spc', 'SPC details', () => [
    p('Tools > SPC Details shows the states, provinces and countries worked.'),
  ]],
  ['notes', 'QSO notes', () => [
    p('Notes about a station are kept by member number or call and shown whenever you work that station again.'),
  ]],
  ['settings', 'Settings', () => [
    p('Settings (', kbd('Ctrl+,'), ') holds your station, the display, the logging options and the skimmer. Help > Config Details shows where the settings file and the logs are kept.'),
  ]],
  ['shortcuts', 'Keyboard shortcuts', () => [
    list([
      [kbd('Ctrl+N'), ' new log, ', kbd('Ctrl+O'), ' open, ', kbd('Ctrl+S'), ' save, ', kbd('Ctrl+Q'), ' exit'],
      [kbd('F1'), ' to ', kbd('F7'), ' move between the log-entry fields'],
      [kbd('Escape'), ' clears the log-entry form and closes the help windows'],
    ]),
    p('The ', link('getting-started', 'first chapter'), ' tells how to start.'),
  ]],
  ['tips', 'Operating tips', () => [
    p('Keep the log-entry window next to the skimmer window: a click on a spot fills the form and tunes the radio.'),
  ]],
  ['command-line', 'Command-line options', () => [
    list(['--browser chooses the browser that shows the windows', '--port sets the local port', '--verbose writes the log lines to the console too']),
  ]],
];

const jump = el('select', { id: 'chapter-jump', 'aria-label': 'Jump to chapter' },
  el('option', { value: '', text: 'Jump to chapter...' }),
  ...CHAPTERS.map(([id, title], i) => el('option', { value: id, text: `${i + 1}. ${title}` })));
jump.addEventListener('change', () => { if (jump.value) scrollToTarget(body, jump.value); });
jump.addEventListener('blur', () => { jump.value = ''; });
header.append(jump);

body.append(
  el('nav', { class: 'help-toc', 'aria-label': 'Contents' }, el('h2', { id: 'contents', text: 'Contents' }),
    el('ol', {}, ...CHAPTERS.map(([id, title]) => el('li', {}, link(id, title))))),
  ...CHAPTERS.map(([id, title, content], i) => section(id, `${i + 1}. ${title}`, ...content())),
);
