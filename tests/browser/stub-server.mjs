// A stand-in for the program's HTTP server, for checking pages before (and
// besides) the real binary: serves frontend/dist and a small in-memory API
// with the websocket hub's registration and relays.
import http from 'node:http';
import crypto from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join, extname, normalize } from 'node:path';

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.txt': 'text/plain' };
const BANDS = [['160m', 1.8, 2], ['80m', 3.5, 4], ['60m', 5.1, 5.6], ['40m', 7, 7.3], ['30m', 10.1, 10.15], ['20m', 14, 14.35],
  ['17m', 18.068, 18.168], ['15m', 21, 21.45], ['12m', 24.89, 24.99], ['10m', 28, 29.7], ['6m', 50, 54]];

export async function startStub({ dist, port = 0, myCallsign = 'W1VLT', members = [] } = {}) {
  const state = {
    qsos: [], settings: { myCallsign, leAutoFill: true, leAutoLog: true, leUsePcTime: true, defaultRSTSent: '599', defaultRSTRcvd: '599',
      defaultTXPwr: 100, keyType: '', dateFormat: '', copyVELTToComment: false, leLoggingMode: 'normal' },
    lastFreq: '14.025000', lastBand: '20m', clients: new Set(), bootId: crypto.randomUUID(),
  };
  const freqBand = (f) => {
    let t = String(f ?? '').trim(); const p = t.split('.');
    if (p.length === 3) t = `${p[0]}.${p[1]}${p[2]}`;
    let n = parseFloat(t); if (!(n > 0)) return ''; if (n > 1300) n /= 1000;
    return (BANDS.find(([, lo, hi]) => n >= lo && n <= hi) ?? [''])[0];
  };
  const validate = (q) => {
    const f = {};
    const ok = (v) => ({ valid: v });
    f.call = q.call?.trim() ? ok(true) : { valid: false, message: 'Call sign is required' };
    f.date = /^\d{4}-\d{2}-\d{2}$/.test(q.date ?? '') ? ok(true) : { valid: false, message: 'Invalid date' };
    f.timeOn = /^\d{2}:?\d{2}(:?\d{2})?$/.test(q.timeOn ?? '') ? ok(true) : { valid: false, message: 'Invalid begin time' };
    f.timeOff = ok(true);
    const fb = freqBand(q.freq);
    f.freq = !q.freq?.trim() ? ok(true) : fb ? { valid: true, band: fb } : { valid: false, message: 'Invalid frequency' };
    const band = (q.band ?? '').trim().toLowerCase();
    f.band = BANDS.some(([b]) => b === band) ? (fb && fb !== band ? { valid: false, message: 'Band does not match frequency' } : ok(true)) : { valid: false, message: 'Invalid band' };
    for (const k of ['txPower', 'rxPower', 'grid', 'rstSent', 'rstRcvd', 'velt', 'dxcc']) f[k] = ok(true);
    return { valid: Object.values(f).every((x) => x.valid), fields: f };
  };
  const row = (q, i) => ({ rowNum: i + 1, masterIndex: i, ...q });
  const broadcast = (type, data) => { for (const c of state.clients) c.send({ type, data }); };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const send = (code, body) => {
      res.writeHead(code, { 'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json', 'Cache-Control': 'no-store' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (url.pathname.startsWith('/api/')) {
      let raw = '';
      for await (const ch of req) raw += ch;
      let body = {};
      try { body = raw ? JSON.parse(raw) : {}; } catch { return send(400, 'Invalid request: bad JSON'); }
      const p = url.pathname.slice(4), m = req.method;
      if (p === '/version') return send(200, { version: 'stub', appName: 'VeltLogger v2' });
      if (p === '/settings' && m === 'GET') return send(200, state.settings);
      if (p === '/settings' && m === 'PATCH') { Object.assign(state.settings, body); return send(200, { success: true }); }
      if (p === '/qsos/validate') return send(200, validate(body));
      if (p === '/log/qsos') return send(200, { success: true, qsoCount: state.qsos.length });
      if (p === '/log/station-identity') return send(200, { station: state.settings.myCallsign, operator: '', headerOperator: '' });
      if (p === '/sprint/state') return send(200, { active: null });
      if (p === '/radio/status') return send(200, { connected: false, model: '', freqHz: 0, band: '' });
      if (p.startsWith('/grid/')) return send(200, { grid: '', source: '', sourceLabel: '' });
      if (p.startsWith('/qrz/lookup/')) return send(200, { success: false });
      if (p === '/notes/exists') return send(200, { exists: false });
      if (p === '/zoom') return send(200, { cssZoom: body.cssZoom ?? 1 });
      if (p === '/window/open') return send(200, { success: true, alreadyOpen: false, openWindowId: '' });
      if (p === '/window/geometry' || p === '/debug/client-log') { res.writeHead(204); return res.end(); }
      if (p.startsWith('/membership/lookup/call/')) {
        const call = decodeURIComponent(p.split('/').pop()).toUpperCase();
        const mb = members.find((x) => x.call === call);
        return send(200, mb ? { success: true, message: 'Member found', member: { isActive: true, ...mb } }
          : { success: false, message: 'Callsign not found in membership database' });
      }
      if (p.startsWith('/qsos/previous/')) {
        const call = decodeURIComponent(p.split('/').pop()).toUpperCase(), band = url.searchParams.get('band') ?? '';
        const qsos = state.qsos.map((q, i) => ({ ...q, i })).filter((q) => q.call === call && q.i !== Number(url.searchParams.get('exclude') ?? -1))
          .map((q) => ({ index: q.i, date: q.date, time: q.timeOn, call: q.call, velt: q.velt, band: q.band, keyType: q.keyType, isDupe: q.band === band.toLowerCase() }));
        return send(200, { success: true, qsos, count: qsos.length, sprintActive: false, sprintWorkedBands: [], lifetimeBands: [...new Set(qsos.map((q) => q.band))] });
      }
      if (p === '/qsos' && m === 'POST') {
        const v = validate(body);
        if (!v.valid) return send(200, { success: false, message: 'Invalid entry', qso: {}, index: 0 });
        if (body.call.toUpperCase() === state.settings.myCallsign && !body.confirmSelfQSO) {
          return send(200, { success: false, message: 'Self-QSO detected', warning: `You are logging a QSO with your own callsign (${body.call}). Log it anyway?`, qso: {}, index: 0 });
        }
        const q = { date: body.date, timeOn: body.timeOn.length === 5 ? body.timeOn + ':00' : body.timeOn, timeOff: body.timeOff ?? '', call: body.call, name: body.name ?? '',
          freq: body.freq, band: (body.band ?? '').toLowerCase(), mode: body.mode || 'CW', rstSent: body.rstSent, rstRcvd: body.rstRcvd, velt: body.velt,
          qth: body.qth, state: body.state, country: body.country, spc: body.spc, dxcc: Number(body.dxcc) || 0, grid: body.grid, keyType: body.keyType,
          comment: body.comment, qslSent: '', qslRcvd: '', modified: true };
        state.qsos.push(q);
        if (body.freq) state.lastFreq = body.freq;
        if (body.band) state.lastBand = body.band;
        const index = state.qsos.length - 1;
        broadcast('qso-added', { qso: row(q, index), index, logGen: 1, qsoCount: state.qsos.length });
        return send(200, { success: true, message: 'QSO added', qso: row(q, index), index });
      }
      const mq = /^\/qsos\/(-?\d+)$/.exec(p);
      if (mq && m === 'GET') { const i = Number(mq[1]); return state.qsos[i] ? send(200, row(state.qsos[i], i)) : send(404, 'QSO not found'); }
      if (mq && m === 'PUT') {
        const i = Number(mq[1]);
        if (!state.qsos[i]) return send(200, { success: false, message: 'Invalid QSO index' });
        if (body.call?.toUpperCase() === state.settings.myCallsign && !body.confirmSelfQSO) {
          return send(200, { success: false, message: 'Self-QSO detected', warning: 'This QSO is with your own callsign. Save anyway?' });
        }
        Object.assign(state.qsos[i], { ...body, band: (body.band ?? '').toLowerCase() });
        broadcast('qso-updated', { index: i, qso: row(state.qsos[i], i), logGen: 1, qsoCount: state.qsos.length });
        return send(200, { success: true, message: 'QSO updated', qso: row(state.qsos[i], i), index: i });
      }
      if (p === '/files/save') return send(200, { success: true, message: 'Saved successfully', filePath: '/tmp/x.adi', qsoCount: state.qsos.length });
      return send(404, 'not found');
    }
    let path = normalize(decodeURIComponent(url.pathname));
    if (path === '/') path = '/index.html';
    try {
      const data = await readFile(join(dist, path));
      res.writeHead(200, { 'Content-Type': MIME[extname(path)] ?? 'application/octet-stream', 'Cache-Control': 'no-cache' });
      res.end(data);
    } catch { send(404, 'not found'); }
  });

  server.on('upgrade', (req, socket) => {
    if (!req.url.startsWith('/api/ws')) return socket.destroy();
    const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const client = { type: '', send: (obj) => {
      const payload = Buffer.from(JSON.stringify(obj));
      const head = payload.length < 126 ? Buffer.from([0x81, payload.length]) : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 255]);
      socket.write(Buffer.concat([head, payload]));
    } };
    state.clients.add(client);
    let buf = Buffer.alloc(0);
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      while (buf.length >= 2) {
        const op = buf[0] & 15; let len = buf[1] & 127, off = 2;
        if (len === 126) { len = buf.readUInt16BE(2); off = 4; }
        if (buf.length < off + 4 + len) return;
        const mask = buf.subarray(off, off + 4), data = Buffer.from(buf.subarray(off + 4, off + 4 + len));
        for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
        buf = buf.subarray(off + 4 + len);
        if (op === 8) { state.clients.delete(client); socket.end(); return; }
        if (op !== 1) continue;
        let msg; try { msg = JSON.parse(data.toString()); } catch { continue; }
        onMessage(client, msg);
      }
    });
    socket.on('close', () => state.clients.delete(client));
    socket.on('error', () => state.clients.delete(client));
  });
  const relayTo = (type, msg, except) => { for (const c of state.clients) if (c !== except && (type === null || c.type === type)) c.send(msg); };
  function onMessage(client, msg) {
    const d = msg.data;
    switch (msg.type) {
      case 'register': {
        const t = d?.windowType;
        if (t && t !== 'main' && [...state.clients].some((c) => c !== client && c.type === t)) client.send({ type: 'duplicate-window', data: { windowId: t } });
        else if (t) { client.type = t; client.send({ type: 'server-boot', data: { bootID: state.bootId } }); }
        client.send({ type: 'time-anchor', data: { skewMs: 0 } });
        break;
      }
      case 'request-data':
        if (d?.requestType === 'init') client.send({ type: 'data-response', data: { type: 'init', settings: state.settings, lastUsedFreq: state.lastFreq, lastUsedBand: state.lastBand, myVELT: '' } });
        break;
      case 'window-ready': case 'log-loaded': relayTo(null, msg, client); break;
      case 'logedit-load': relayTo('logedit', msg); break;
      case 'logentry-prefill': case 'logentry-switch-restore': relayTo('logentry', msg); relayTo('logentry-compact', msg); break;
      default: relayTo('main', msg); break;
    }
  }
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, state, close: () => new Promise((r) => { for (const c of state.clients) c.send = () => {}; server.closeAllConnections?.(); server.close(r); }) };
}

if (process.argv[1] && process.argv[1].endsWith('stub-server.mjs')) {
  const s = await startStub({ dist: process.argv[2] ?? new URL('../../frontend/dist', import.meta.url).pathname, port: Number(process.argv[3] ?? 8099) });
  console.log(`stub at ${s.url}`);
}
