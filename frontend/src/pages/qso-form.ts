// The QSO form shared by the entry windows and the edit window: fields,
// live checking, member and QRZ look-ups, grid resolution and the earlier-QSO list.
import {
  $, el, clear, api, errorText, notBuilt, messageBox, chooseFromList, WSClient,
  formatFreq, bandForFreq, dateFormatOf, datePlaceholder, displayDateToISO, hyphenateTypedDate,
  normaliseTypedTime, timeForServer, locatorCase, DateFormat,
} from '../shared';
import {
  CHECKED_FIELDS, Validation, problemText, normaliseTypedBand, autoCommentText, mergeAutoComment,
  appendMarker, PreviousResult, previousStatusSuffix, stateFromSPC, tolerateUntouched,
} from './form-rules';
import { beep } from '../audio';
import type { GridAnswer, Member, MemberLookup, QRZAnswer, Settings } from '../shared/replies';

export type FormKind = 'full' | 'compact' | 'edit';
/**
 * How a member check ended: "done" (filled, or answered that the call is no member), "cancelled"
 * (the operator said Cancel to one of its questions) or "stale" (the call or the form changed while
 * it was on its way: it changed nothing).
 */
export type CheckResult = 'done' | 'cancelled' | 'stale';
type Input = HTMLInputElement | HTMLSelectElement;

export const MODES = ['CW', 'AM', 'C4FM', 'DMR', 'DSTAR', 'FM', 'FT4', 'FT8', 'HELL', 'JS8', 'JT65', 'JT65A',
  'JT9', 'MFSK', 'OLIVIA', 'PSK', 'PSK31', 'RTTY', 'SSB', 'SSTV'];
export const KEYS: [string, string][] = [['', '(none)'], ['SK', 'SK'], ['BUG', 'BUG'], ['SS', 'SS']];

export interface FieldSpec { key: string; label: string; size?: number; kind?: 'select' | 'check'; options?: [string, string][]; maxLength?: number; placeholder?: string; cls?: string }

export class QsoForm {
  /** The settings as the program last sent them (GET /settings, "settings-changed"). */
  settings: Partial<Settings> = {};
  f: Record<string, Input> = {};
  runMode = false;
  private validateTimer: ReturnType<typeof setTimeout> | null = null;
  private validateSeq = 0;
  lastValidation: Validation | null = null;
  private prevSeq = 0;
  lastAutoComment = '';
  jumMarker = '';
  private autoGridFor = '';
  checkedCall = '';
  /** The member check under way, with the call it checks. */
  private pendingCheck: { call: string; done: Promise<CheckResult> } | null = null;
  /** Counts the resets of the form: a check begun before one fills nothing. */
  private formGen = 0;
  memberStatus = '';
  sprintView = false;
  excludeIndex = -1;
  /** The row being edited by its id: it decides over excludeIndex (positions move). */
  excludeRowId = 0;
  onValidity: (valid: boolean) => void = () => {};
  /** Set after a refused log attempt, so later checks keep saying why. */
  refusePrefix = '';
  /** The edit window's test of a checked field the user left as loaded; such a field never blocks saving. */
  untouched: ((field: string) => boolean) | null = null;

  constructor(readonly kind: FormKind, readonly ws: WSClient, readonly statusEl: HTMLElement) {}

  // ---- building ----
  box(def: FieldSpec): HTMLElement {
    const id = 'qso-' + def.key;
    let input: Input;
    if (def.kind === 'select') {
      const s = el('select', { id, name: def.key });
      for (const [v, t] of def.options ?? []) s.append(el('option', { value: v, text: t }));
      input = s;
    } else if (def.kind === 'check') {
      const c = el('input', { id, type: 'checkbox', name: def.key });
      this.f[def.key] = c;
      return el('label', { class: 'check', for: id }, c, def.label);
    } else {
      input = el('input', {
        id, type: 'text', name: def.key, autocomplete: 'off', spellcheck: 'false',
        size: def.size ?? 8, maxlength: def.maxLength, placeholder: def.placeholder,
      });
    }
    this.f[def.key] = input;
    return el('div', { class: 'field ' + (def.cls ?? '') + ` f-${def.key}` }, el('label', { for: id, id: `lbl-${def.key}`, text: def.label }), input);
  }

  val(key: string): string { return this.f[key]?.value ?? ''; }
  set(key: string, v: string): void { const e = this.f[key]; if (e) e.value = v; }
  /** Moves to a field the way Tab does: its text selected, so typing replaces it. */
  focusField(key: string): void {
    const e = this.f[key];
    if (!e) return;
    e.focus();
    if (e instanceof HTMLInputElement && e.type === 'text') e.select();
  }
  has(key: string): boolean { return !!this.f[key]; }

  status(text: string, cls: '' | 'error' | 'warn' = ''): void {
    this.statusEl.textContent = text;
    this.statusEl.className = 'status-line ' + cls;
  }

  /** Shows why a log attempt was refused; later checks keep saying why until the entry is valid. */
  refuse(problems: string): void {
    this.refusePrefix = 'Cannot log: ';
    this.status(this.refusePrefix + problems, 'error');
  }

  /** An informational text (member check, earlier QSOs, radio): it never hides a standing refusal. */
  note(text: string, cls: '' | 'error' | 'warn' = ''): void {
    if (this.refusePrefix) return;
    this.status(text, cls);
  }

  get dateFormat(): DateFormat { return dateFormatOf(this.settings.dateFormat); }
  freqText(mhz: number | string): string {
    return formatFreq(mhz, this.settings.freqLeadingPad || 'none', Number(this.settings.freqTrailingDigits) || 0);
  }
  dateISO(): string { return displayDateToISO(this.val('date'), this.dateFormat); }

  /** The box holding the sent report and the one holding the received report (they swap in Run mode). */
  sentKey(): string { return this.runMode ? 'rst-rcvd' : 'rst-sent'; }
  rcvdKey(): string { return this.runMode ? 'rst-sent' : 'rst-rcvd'; }
  applyReportLabels(): void {
    const first = document.getElementById('lbl-rst-rcvd'), second = document.getElementById('lbl-rst-sent');
    if (first) first.textContent = this.runMode ? 'RST Tx' : 'RST Rx';
    if (second) second.textContent = this.runMode ? 'RST Rx' : 'RST Tx';
  }

  applyDisplaySettings(): void {
    if (this.has('date')) (this.f.date as HTMLInputElement).placeholder = datePlaceholder(this.dateFormat);
    const modeBox = document.querySelector('.f-mode');
    modeBox?.classList.toggle('hidden', !this.settings.leEnableNonCwModes);
    // The edit window keeps the QSO's own mode while the list is hidden.
    if (!this.settings.leEnableNonCwModes && this.has('mode') && this.kind !== 'edit') this.set('mode', 'CW');
  }

  /** Wires the typing rules of the fields. */
  wire(): void {
    for (const key of ['call', 'date', 'time-on', 'time-off', 'freq', 'band', 'tx-pwr', 'rx-pwr', 'grid', 'rst-sent', 'rst-rcvd', 'velt', 'dxcc']) {
      this.f[key]?.addEventListener('input', () => this.scheduleValidate());
    }
    this.f.date?.addEventListener('blur', () => { this.set('date', hyphenateTypedDate(this.val('date'), this.dateFormat)); this.scheduleValidate(); });
    for (const k of ['time-on', 'time-off']) {
      this.f[k]?.addEventListener('blur', () => { this.set(k, normaliseTypedTime(this.val(k))); this.scheduleValidate(); });
    }
    this.f.band?.addEventListener('blur', () => {
      const b = normaliseTypedBand(this.val('band'));
      if (b !== this.val('band')) { this.set('band', b); this.scheduleValidate(); this.loadPrevious(); }
    });
    this.f.band?.addEventListener('change', () => this.loadPrevious());
    this.f.freq?.addEventListener('keydown', (e) => {
      const ke = e as KeyboardEvent;
      if (ke.key !== 'Tab' || ke.shiftKey || this.val('freq').trim() === '' || !this.settings.leAutoFill) return;
      ke.preventDefault();
      const band = bandForFreq(this.val('freq'));
      if (band) {
        this.setFreqAndBand(this.val('freq'), band);
        this.status(`Band set to ${band.toUpperCase()}`);
        this.focusField('call');
      } else {
        this.set('freq', '');
        this.scheduleValidate();
        this.focusField('band');
      }
    });
    this.f.freq?.addEventListener('blur', () => {
      if (!this.settings.leAutoFill) return;
      const band = bandForFreq(this.val('freq'));
      if (band) this.setFreqAndBand(this.val('freq'), band);
    });
    this.f.grid?.addEventListener('blur', () => { if (this.val('grid').trim()) this.set('grid', locatorCase(this.val('grid'))); });
  }

  setFreqAndBand(freq: string, band: string): void {
    const changed = normaliseTypedBand(band) !== this.val('band');
    this.set('freq', this.freqText(freq));
    this.set('band', normaliseTypedBand(band));
    this.scheduleValidate();
    if (changed) this.loadPrevious();
  }

  // ---- checking ----
  validationRequest(): Record<string, string> {
    return {
      call: this.val('call').trim(), date: this.dateISO() || this.val('date').trim(),
      timeOn: timeForServer(this.val('time-on')), timeOff: timeForServer(this.val('time-off')),
      freq: this.val('freq').trim(), band: this.val('band').trim(),
      txPower: this.val('tx-pwr').trim(), rxPower: this.val('rx-pwr').trim(), grid: this.val('grid').trim(),
      rstSent: this.val(this.sentKey()).trim(), rstRcvd: this.val(this.rcvdKey()).trim(),
      velt: this.val('velt').trim(), dxcc: this.val('dxcc').trim(),
    };
  }

  scheduleValidate(): void {
    if (this.validateTimer) clearTimeout(this.validateTimer);
    this.validateTimer = setTimeout(() => { void this.validate(); }, 100);
  }

  /** The box of a checked field. */
  boxFor(field: string): Input | undefined {
    const map: Record<string, string> = {
      call: 'call', date: 'date', timeOn: 'time-on', timeOff: 'time-off', freq: 'freq', band: 'band',
      txPower: 'tx-pwr', rxPower: 'rx-pwr', grid: 'grid', velt: 'velt', dxcc: 'dxcc',
      rstSent: this.sentKey(), rstRcvd: this.rcvdKey(),
    };
    return this.f[map[field]];
  }

  /** Checks the entry with the program; a failed request lets the entry pass. */
  async validate(showProblems = true): Promise<Validation> {
    if (this.validateTimer) { clearTimeout(this.validateTimer); this.validateTimer = null; }
    const seq = ++this.validateSeq;
    const req = this.validationRequest();
    const sent = JSON.stringify(req);
    let v: Validation;
    try {
      v = await api<Validation>('POST', '/qsos/validate', req);
    } catch {
      v = { valid: true, fields: {} };
    }
    if (this.untouched) v = tolerateUntouched(v, this.untouched);
    if (seq !== this.validateSeq) return v;
    // The fields changed while the check was on its way (a call typed as the clock's tick checked
    // the empty form): its verdict is for the old values, so the current ones are checked instead.
    if (JSON.stringify(this.validationRequest()) !== sent) {
      this.scheduleValidate();
      return v;
    }
    this.lastValidation = v;
    for (const k of CHECKED_FIELDS) {
      const box = this.boxFor(k);
      if (!box) continue;
      const verdict = v.fields?.[k];
      box.classList.remove('valid', 'invalid');
      if (!verdict) continue;
      const empty = (req[k] ?? '').trim() === '';
      if (!verdict.valid) { box.classList.add('invalid'); box.title = verdict.message ?? ''; }
      else { box.title = ''; if (!empty) box.classList.add('valid'); }
    }
    if (showProblems && !v.valid && this.val('call').trim() !== '') {
      const p = problemText(v, req);
      if (p) this.status(this.refusePrefix + p, this.refusePrefix ? 'error' : 'warn');
    }
    if (v.valid && this.refusePrefix) {
      this.refusePrefix = '';
      this.status(this.memberStatus);
    }
    this.onValidity(v.valid);
    return v;
  }

  problemsOf(v: Validation): string {
    return problemText(v, this.validationRequest());
  }

  // ---- member check ----
  private memberFieldKeys(): string[] {
    return ['name', 'velt', 'qth', 'spc', 'dxcc', 'country', 'state'].filter((k) => this.has(k));
  }

  clearMemberFields(): void {
    for (const k of this.memberFieldKeys()) this.set(k, '');
  }

  /** Fills the member's fields, asking first when some hold other values; false when the form went stale meanwhile. */
  private async fillMember(m: Member, stale: () => boolean = () => false): Promise<boolean> {
    const spcKey = this.has('spc') ? 'spc' : 'state';
    const want: Record<string, string> = {
      name: m.name ?? '', velt: m.velt ?? '', qth: m.qth ?? '', dxcc: m.dxCode ?? '', country: m.dxEntity ?? '',
    };
    want[spcKey] = m.spc ?? '';
    if (spcKey === 'spc' && this.has('state')) want.state = stateFromSPC(m.spc ?? '');
    if (spcKey === 'state') want.state = stateFromSPC(m.spc ?? '') || (m.spc ?? '');
    const keys = Object.keys(want).filter((k) => this.has(k));
    const conflict = keys.some((k) => {
      const cur = this.val(k).trim();
      if (k === 'country' && cur === 'United States') return false;
      return cur !== '' && want[k] !== '' && cur.toUpperCase() !== want[k].toUpperCase();
    });
    let mode: 'all' | 'blank' | 'none' = 'all';
    if (conflict) {
      const a = await messageBox('Auto-Fill Conflict',
        'Some fields already have values. You can Overwrite All fields, Fill-In only Blank fields, or Leave All As-Is.',
        ['Overwrite All', 'Fill-In Blanks', 'Leave As-Is']);
      if (stale()) return false;
      mode = a === 'Overwrite All' ? 'all' : a === 'Fill-In Blanks' ? 'blank' : 'none';
    }
    if (mode === 'none') return true;
    for (const k of keys) {
      const cur = this.val(k).trim();
      const blankish = cur === '' || (k === 'country' && cur === 'United States');
      if (mode === 'all' || blankish) this.set(k, want[k]);
    }
    return true;
  }

  private memberLine(m: Member): string {
    let s = `${m.name ?? ''} - VELT #${m.velt ?? ''}`;
    if (m.isSK) s += ' - SILENT KEY';
    else if (m.isActive === false) s += ' - INACTIVE';
    return s;
  }

  /** The form was emptied: member checks still on their way fill nothing. */
  forgetChecks(): void {
    this.formGen++;
    this.checkedCall = '';
    this.pendingCheck = null;
  }

  /**
   * The member check of the call in the field: the one under way is waited for (it may have put
   * the member's current call in the field) and holds when the field still holds what it checked;
   * otherwise a new one runs.
   */
  async memberCheck(): Promise<CheckResult> {
    const pending = this.pendingCheck;
    if (pending) {
      const r = await pending.done;
      const now = this.val('call').trim().toUpperCase();
      if ((r === 'cancelled' && now === pending.call) || (this.checkedCall !== '' && now === this.checkedCall)) return r;
    }
    const call = this.val('call').trim().toUpperCase();
    if (call === '' || this.checkedCall === call) return 'done';
    return this.checkCall();
  }

  /** Looks the call up in the roster and fills the member fields; then grid and QRZ. */
  checkCall(): Promise<CheckResult> {
    const call = this.val('call').trim().toUpperCase();
    if (call === '') return Promise.resolve('done');
    const check = { call, done: this.runCheck(call) };
    this.pendingCheck = check;
    void check.done.finally(() => { if (this.pendingCheck === check) this.pendingCheck = null; });
    return check.done;
  }

  /** A check the operator cancelled holds for nothing: the next Tab or Enter asks again. */
  private cancelled(): CheckResult {
    this.checkedCall = '';
    return 'cancelled';
  }

  private async runCheck(call: string): Promise<CheckResult> {
    this.set('call', call);
    this.checkedCall = call;
    const gen = this.formGen;
    // An answer for a call no longer in the field, or for a form emptied since, is dropped: it
    // would fill the next QSO with this member's data.
    const stale = () => gen !== this.formGen || this.val('call').trim().toUpperCase() !== this.checkedCall;
    let member = false;
    try {
      const date = this.dateISO();
      const r = await api<MemberLookup>('GET', `/membership/lookup/call/${encodeURIComponent(call)}` + (date ? `?date=${date}` : ''));
      if (stale()) return 'stale';
      if (r?.success && r.member) {
        if (r.isPastCall && r.member.call && r.member.call.toUpperCase() !== call) {
          const a = await messageBox('Select Callsign',
            `${call} is a Past or Alternate callsign of ${r.member.name ?? ''} (VELT #${r.member.velt ?? ''}), whose current callsign is ${r.member.call}.\n\nSelect Callsign to use.`,
            [call, r.member.call, 'Cancel']);
          if (stale()) return 'stale';
          if (a === 'Cancel') return this.cancelled();
          if (a !== call) { this.set('call', r.member.call); this.checkedCall = r.member.call; }
        }
        if (!(await this.fillMember(r.member, stale))) return 'stale';
        member = true;
        this.memberStatus = this.memberLine(r.member);
      } else if (r?.isSKReleased && r.member) {
        const a = await messageBox('Silent Key Callsign',
          `${call} belonged to ${r.member.name ?? ''} (VELT #${r.member.velt ?? ''}), now a Silent Key.\n\nLog this callsign as a non-member with the member number NONE?`,
          ['Yes, Log as Non-Member', 'No, Cancel']);
        if (stale()) return 'stale';
        if (a !== 'Yes, Log as Non-Member') return this.cancelled();
        this.clearMemberFields();
        this.set('velt', 'NONE');
        this.memberStatus = `${call} not found in membership database`;
      } else if (r?.matches?.length && this.settings.leShowPartialMatches) {
        const pick = await chooseFromList('Partial Matches', `Matches for: '${call}'`, r.matches);
        if (stale()) return 'stale';
        if (!pick) return this.cancelled();
        this.set('call', pick);
        return this.runCheck(pick.trim().toUpperCase());
      } else if (r && /not loaded/i.test(r.message ?? '')) {
        this.memberStatus = r.message;
      } else {
        this.clearMemberFields();
        this.set('velt', 'NONE');
        this.memberStatus = `${call} not found in membership database`;
      }
    } catch (e) {
      if (stale()) return 'stale';
      // A roster look-up the program does not serve is no answer, not an error.
      this.memberStatus = notBuilt(e) ? '' : 'Error: ' + errorText(e);
    }
    if (this.memberStatus) this.note(this.memberStatus);
    this.applyAutoComment();
    this.scheduleValidate();
    void this.resolveGrid(this.checkedCall);
    if (!member) void this.qrzFill(this.checkedCall);
    void this.loadPrevious();
    return 'done';
  }

  /** Looks a member number up (without its level letter) and fills the call as well. */
  async checkVelt(): Promise<void> {
    const raw = this.val('velt').trim();
    const num = raw.replace(/[^0-9].*$/, '');
    if (num === '') return;
    try {
      const date = this.dateISO();
      const r = await api<MemberLookup>('GET', `/membership/lookup/velt/${encodeURIComponent(num)}` + (date ? `?date=${date}` : ''));
      if (r?.success && r.member) {
        if (r.member.call) { this.set('call', r.member.call); this.checkedCall = r.member.call; }
        await this.fillMember(r.member);
        this.memberStatus = this.memberLine(r.member);
        this.applyAutoComment();
        void this.resolveGrid(this.checkedCall);
        void this.loadPrevious();
      } else {
        this.memberStatus = r?.message || `VELT #${num} not found`;
      }
      this.note(this.memberStatus);
    } catch (e) {
      if (!notBuilt(e)) this.status('Error: ' + errorText(e), 'error');
    }
    this.scheduleValidate();
  }

  async resolveGrid(call: string): Promise<void> {
    if (!call || !this.has('grid')) return;
    try {
      const r = await api<GridAnswer>('GET', `/grid/${encodeURIComponent(call)}`);
      if (this.val('call').trim().toUpperCase() !== call) return;
      const cur = this.val('grid').trim();
      if (r?.grid && (cur === '' || (this.autoGridFor !== '' && this.autoGridFor !== call))) {
        this.set('grid', locatorCase(r.grid));
        this.autoGridFor = call;
        this.scheduleValidate();
      }
    } catch { /* no grid */ }
  }

  /** asked: the operator pressed Alt+Z, so a failure is said rather than passed over. */
  async qrzFill(call: string, asked = false): Promise<void> {
    if (!call) {
      if (asked) this.status('Enter a callsign first to look it up', 'warn');
      return;
    }
    const failed = (why: string) => {
      if (!asked) return;
      const off = this.settings.qrzEnabled ? '' : '. QRZ look-ups are off; enable them in Settings';
      this.status(`QRZ look-up failed: ${why}${off}`, 'error');
    };
    try {
      const r = await api<QRZAnswer>('GET', `/qrz/lookup/${encodeURIComponent(call)}`);
      if (this.val('call').trim().toUpperCase() !== call) return;
      if (!r?.success) { failed(r?.message || 'no answer'); return; }
      const spcKey = this.kind === 'compact' ? 'spc' : 'state';
      const fill: [string, string | undefined][] = [['name', r.name], ['qth', r.qth], [spcKey, r.spc], ['country', r.country],
        ['dxcc', r.dxcc && r.dxcc !== '0' ? r.dxcc : undefined], ['grid', r.grid ? locatorCase(r.grid) : undefined]];
      for (const [k, v] of fill) if (v && this.has(k) && this.val(k).trim() === '') this.set(k, v);
      this.scheduleValidate();
    } catch (e) { failed(errorText(e)); }
  }

  applyAutoComment(): void {
    if (!this.settings.copyVELTToComment || !this.settings.leAutoFill || !this.has('comment')) return;
    const where = (this.has('spc') ? this.val('spc') : '') || this.val('state') || this.val('country');
    const auto = autoCommentText(this.val('velt').trim(), this.val('name').trim(), where.trim());
    let c = mergeAutoComment(this.val('comment'), this.lastAutoComment, auto);
    c = appendMarker(c, this.jumMarker);
    this.set('comment', c.slice(0, 200));
    this.lastAutoComment = auto;
  }

  // ---- earlier QSOs ----
  async loadPrevious(): Promise<void> {
    const list = document.getElementById('prev-list');
    if (!list) return;
    const call = this.val('call').trim().toUpperCase();
    const seq = ++this.prevSeq;
    if (call === '') { this.renderPrevious(null); return; }
    const band = this.val('band').trim();
    const q = new URLSearchParams();
    if (band) q.set('band', band.toLowerCase());
    if (this.settings.leShowPartialMatches) q.set('partial', 'true');
    if (this.excludeRowId > 0) q.set('excludeRowId', String(this.excludeRowId));
    else if (this.excludeIndex >= 0) q.set('exclude', String(this.excludeIndex));
    if (this.sprintView) q.set('sprintOnly', 'true');
    try {
      const r = await api<PreviousResult>('GET', `/qsos/previous/${encodeURIComponent(call)}?${q}`);
      if (seq !== this.prevSeq) return;
      this.renderPrevious(r);
      const suffix = previousStatusSuffix(r, band, this.sprintView);
      const dupe = (r.qsos ?? []).some((x) => x.isDupe);
      if (dupe) {
        const inSprint = this.sprintView && r.sprintActive;
        this.note(`Potential Dupe: ${call} already worked on ${band.toUpperCase()}${inSprint ? ' this event' : ''}`, 'warn');
        if (this.settings.dupeAlertSound) beep();
        if (inSprint) document.getElementById('dupe-notice')?.classList.remove('hidden');
      } else {
        document.getElementById('dupe-notice')?.classList.add('hidden');
        if (this.memberStatus) this.note(this.memberStatus + suffix);
      }
      if (dupe && this.memberStatus) this.note(this.memberStatus + suffix, 'warn');
    } catch {
      if (seq !== this.prevSeq) return;
      this.renderPrevious(null, 'Error loading previous QSOs');
    }
  }

  /** The form was emptied: the list goes, and the answers still on their way go with it. */
  clearPrevious(): void {
    this.prevSeq++;
    this.renderPrevious(null);
    document.getElementById('dupe-notice')?.classList.add('hidden');
  }

  renderPrevious(r: PreviousResult | null, error?: string): void {
    const head = document.getElementById('prev-head');
    const body = document.getElementById('prev-body');
    const empty = document.getElementById('prev-empty');
    if (!head || !body || !empty) return;
    clear(body);
    const sprint = this.sprintView && !!r?.sprintActive;
    const qsos = r?.qsos ?? [];
    head.textContent = `${sprint ? 'Current Sprint QSOs:' : 'All Previous QSOs:'} (${qsos.length})`;
    empty.textContent = error ?? (r && qsos.length === 0 ? (sprint ? 'No previous QSOs in this sprint' : 'No previous QSOs found') : '');
    // The list is one Tab stop: its first row; the arrow keys, Home and End move between the rows.
    const rows: HTMLElement[] = [];
    for (const q of qsos) {
      const tr = el('tr', { class: q.isDupe ? 'dupe' : '', tabindex: rows.length === 0 ? '0' : '-1', 'data-index': String(q.index) },
        el('td', { text: q.isDupe ? 'DUPE' : '' }), el('td', { text: q.date }), el('td', { text: q.time }),
        el('td', { text: q.call }), el('td', { text: q.velt }), el('td', { text: q.band }),
        el('td', { text: q.keyType }), el('td', { text: q.event ?? '' }));
      const open = () => this.ws.send('open-edit-qso', { index: q.index, rowId: q.rowId });
      tr.addEventListener('dblclick', open);
      tr.addEventListener('focus', () => { for (const r of rows) r.tabIndex = r === tr ? 0 : -1; });
      tr.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') { e.stopPropagation(); open(); return; }
        if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
        const i = rows.indexOf(tr);
        const moves: Record<string, number> = { ArrowUp: i - 1, ArrowDown: i + 1, Home: 0, End: rows.length - 1, PageUp: i - 10, PageDown: i + 10 };
        if (!(e.key in moves)) return;
        rows[Math.max(0, Math.min(rows.length - 1, moves[e.key]))].focus();
        e.preventDefault();
        e.stopPropagation();
      });
      rows.push(tr);
      body.append(tr);
    }
  }

  previousPanel(): HTMLElement {
    return el('section', { class: 'prev panel', 'aria-label': 'Earlier QSOs' },
      el('div', { class: 'prev-title' }, el('span', { id: 'prev-head', text: 'All Previous QSOs: (0)' }),
        el('span', { id: 'dupe-notice', class: 'notice hidden', role: 'alert', text: 'Potential Dupe' })),
      el('div', { class: 'prev-scroll' },
        el('table', { class: 'grid', id: 'prev-list' },
          el('thead', {}, el('tr', {}, ...['DUPE', 'Date', 'Time', 'Call', 'VELT', 'Band', 'Key', 'Event'].map((h) => el('th', { scope: 'col', text: h })))),
          el('tbody', { id: 'prev-body' }))),
      el('div', { id: 'prev-empty', class: 'muted prev-empty' }));
  }

  /** The record sent to the program for logging or saving. */
  record(): Record<string, unknown> {
    const grid = this.val('grid').trim();
    return {
      date: this.dateISO(), timeOn: timeForServer(this.val('time-on')), timeOff: timeForServer(this.val('time-off')),
      call: this.val('call').trim().toUpperCase(), name: this.val('name').trim(), velt: this.val('velt').trim(), freq: this.val('freq').trim(),
      band: this.val('band').trim().toUpperCase(), mode: this.has('mode') ? this.val('mode') || 'CW' : 'CW',
      rstSent: this.val(this.sentKey()).trim(), rstRcvd: this.val(this.rcvdKey()).trim(),
      txPower: this.val('tx-pwr').trim(), rxPower: this.val('rx-pwr').trim(),
      qth: this.val('qth').trim(), state: this.val('state').trim(), spc: this.val('spc').trim(),
      country: this.val('country').trim(), dxcc: this.val('dxcc').trim(),
      grid: grid ? locatorCase(grid) : '', keyType: this.val('key'), comment: this.val('comment'),
    };
  }
}
