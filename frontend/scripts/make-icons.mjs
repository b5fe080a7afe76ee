// Draws the program's window and launcher icons (a straight key on a dark
// square) as PNG files and a favicon.ico that wraps the 48 px PNG.
// Run by hand when the icon changes; the outputs are committed in public/.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  const bg = [0x1e, 0x1e, 0x1e], accent = [0x4f, 0x9c, 0xf9], metal = [0xe2, 0xe8, 0xf0];
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const u = x / size, v = y / size;
      let c = bg, a = 255;
      const r = 0.16; // rounded corners
      const cx = Math.min(Math.max(u, r), 1 - r), cy = Math.min(Math.max(v, r), 1 - r);
      if ((u - cx) ** 2 + (v - cy) ** 2 > r * r) a = 0;
      if (v > 0.70 && v < 0.80 && u > 0.14 && u < 0.86) c = accent;            // base
      if (v > 0.42 && v < 0.50 && u > 0.20 && u < 0.80) c = metal;             // lever
      if (v > 0.50 && v < 0.70 && u > 0.46 && u < 0.54) c = metal;             // pivot post
      if ((u - 0.74) ** 2 + (v - 0.38) ** 2 < 0.07 ** 2) c = accent;           // knob
      if (v > 0.20 && v < 0.26 && u > 0.18 && u < 0.44 && Math.floor(u * 12) % 2 === 0) c = accent; // dits
      const o = y * (size * 4 + 1) + 1 + x * 4;
      raw[o] = c[0]; raw[o + 1] = c[1]; raw[o + 2] = c[2]; raw[o + 3] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const p48 = png(48);
writeFileSync(join(out, 'favicon-48.png'), p48);
writeFileSync(join(out, 'icon-192.png'), png(192));
writeFileSync(join(out, 'icon-512.png'), png(512));
const hdr = Buffer.alloc(22);
hdr.writeUInt16LE(0, 0); hdr.writeUInt16LE(1, 2); hdr.writeUInt16LE(1, 4);
hdr[6] = 48; hdr[7] = 48; hdr[8] = 0; hdr[9] = 0;
hdr.writeUInt16LE(1, 10); hdr.writeUInt16LE(32, 12);
hdr.writeUInt32BE(0, 14); hdr.writeUInt32LE(p48.length, 14); hdr.writeUInt32LE(22, 18);
writeFileSync(join(out, 'favicon.ico'), Buffer.concat([hdr, p48]));
