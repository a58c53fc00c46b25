#!/usr/bin/env node
// Reads X window dumps (xwd, ZPixmap, 24/32 bits a pixel) and compares them the way the
// browser pixel checks do: the share of pixels whose colour moved by more than a small
// tolerance. `window_shot.mjs diff A.xwd B.xwd [region]` prints that share;
// `window_shot.mjs png A.xwd OUT.png` keeps a picture for people to look at.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

export function readXwd(path) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const field = (i) => view.getUint32(i * 4, false);
  const headerSize = field(0);
  const [format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(2), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (field(1) !== 7 || format !== 2) throw new Error(`${path}: not a ZPixmap window dump`);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`${path}: ${bitsPerPixel} bits a pixel is not read here`);
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const shifts = masks.map(shift);
  const start = headerSize + colours * 12;
  const step = bitsPerPixel / 8;
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * step;
      let pixel = 0;
      for (let b = 0; b < step; b++) {
        const byte = bytes[at + b];
        pixel |= byteOrder === 0 ? byte << (8 * b) : byte << (8 * (step - 1 - b));
      }
      const o = (y * width + x) * 3;
      for (let c = 0; c < 3; c++) rgb[o + c] = ((pixel >>> 0) & masks[c]) >>> shifts[c];
    }
  }
  return { width, height, rgb };
}

/** The share of pixels inside region ({x, y, w, h}, default the whole picture) that differ by more than 24 in a channel. */
export function changedShare(a, b, region = { x: 0, y: 0, w: a.width, h: a.height }) {
  if (a.width !== b.width || a.height !== b.height) throw new Error('the two pictures differ in size');
  let changed = 0;
  for (let y = region.y; y < region.y + region.h; y++) {
    for (let x = region.x; x < region.x + region.w; x++) {
      const o = (y * a.width + x) * 3;
      if (Math.abs(a.rgb[o] - b.rgb[o]) > 24 || Math.abs(a.rgb[o + 1] - b.rgb[o + 1]) > 24 || Math.abs(a.rgb[o + 2] - b.rgb[o + 2]) > 24) changed++;
    }
  }
  return changed / (region.w * region.h);
}

/** The share of pixels inside region that differ from its first pixel: 0 for a flat, undrawn area. */
export function spread(a, region = { x: 0, y: 0, w: a.width, h: a.height }) {
  const flat = { width: a.width, height: a.height, rgb: new Uint8Array(a.rgb.length) };
  const o = (region.y * a.width + region.x) * 3;
  for (let i = 0; i < flat.rgb.length; i += 3) flat.rgb.set(a.rgb.subarray(o, o + 3), i);
  return changedShare(a, flat, region);
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

export function writePng(path, { width, height, rgb }) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(rgb.buffer, rgb.byteOffset + y * width * 3, width * 3).copy(raw, y * (width * 3 + 1) + 1);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  writeFileSync(path, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [command, ...args] = process.argv.slice(2);
  const regionOf = (text) => (text ? Object.fromEntries(text.split(',').map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v)])) : undefined);
  if (command === 'diff') {
    console.log(changedShare(readXwd(args[0]), readXwd(args[1]), regionOf(args[2])).toFixed(4));
  } else if (command === 'spread') {
    console.log(spread(readXwd(args[0]), regionOf(args[1])).toFixed(4));
  } else if (command === 'png') {
    writePng(args[1], readXwd(args[0]));
  } else {
    console.error('usage: window_shot.mjs diff A.xwd B.xwd [x=,y=,w=,h=] | spread A.xwd [x=,y=,w=,h=] | png A.xwd OUT.png');
    process.exit(2);
  }
}
