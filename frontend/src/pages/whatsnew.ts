// The release notes: what changed in the running version since the previous release.
import { el } from '../shared';
import { helpPage, list, table, section } from './help-page';

const { body } = helpPage('whatsnew', "What's New");

const issues: [string, string, string][] = [
  ['16', 'Fixes to logging, editing and file handling', '2026-12-14'],
  ['17', 'Hostile and malformed input handled safely everywhere', '2026-12-14'],
  ['18', 'A private access key for each run of the program', '2026-12-14'],
  ['21', 'Merging logs, exports and station notes', '2026-12-14'],
  ['23', 'Callsign look-ups', '2026-12-14'],
  ['25', 'Award rosters', '2026-12-14'],
  ['27', 'Award rule tables and the award engine', '2026-12-14'],
  ['28', 'Themes, bonus rules and sprint scoring', '2026-12-14'],
  ['30', 'Application layouts; DX, Prefix and QRP awards', '2026-12-14'],
  ['31', 'Palaver, Tamarack and QVR awards', '2026-12-14'],
  ['36', 'Radio control core', '2026-12-14'],
  ['38', 'Spot parsing, the spot processor and needed-for flags', '2026-12-14'],
  ['44', 'Icom CI-V, Yaesu, Ten-Tec and FlexRadio support', '2026-12-14'],
];

body.append(
  el('p', { text: 'The changes in this version since the previous release.' }),
  section('highlights', 'Highlights',
    list([
      'Every window runs in its own app-mode browser window, remembers its size and place, and comes forward when opened again.',
      'Award progress, sprint scoring and the special-event months are worked out from your log as you go.',
      'Radio control over CAT for the common radio families, rigctld and flrig.',
      'The skimmer window shows Reverse Beacon Network spots of members you need, and the club\'s sked page.',
      'Team operation shares one log through the relay during sprints.',
    ])),
  section('changes', 'Further changes',
    list([
      'A crash-recovery journal keeps every QSO until the log is saved; sessions can be recovered from the File menu.',
      'The settings of the club\'s console skimmer can be imported from its settings file.',
      'Config Details in the Help menu shows where the program keeps its files.',
      'A diagnostic log can be kept for support, and the program can check for a newer release.',
    ])),
  section('issues', 'Issues addressed', table(['Issue', 'Summary', 'Date'], issues.map(([n, t, d]) => [`#${n}`, t, d]))),
);
