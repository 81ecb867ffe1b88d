// Images: made from pixels, from a PNG's bytes and from a file, read back as they were made.
import { equals, isInteger } from './_checks.js';

// Two pixels, red then half-transparent blue.
const pixels = new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]);
// A PNG of one opaque pixel.
const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const state = {};
const sizeOf = (w, h) => async (handle, c, q) =>
  (Number.isInteger(handle) && handle > 0 && equals({ width: w, height: h })(await q.image.size(handle))) ||
  `expected an image handle of ${w} × ${h}`;

export default {
  calls: [
    { op: 'image.new', call: async (q) => (state.image = await q.image.new(pixels, 2, 1)), expect: isInteger },
    { op: 'image.size', call: (q) => q.image.size(state.image), expect: equals({ width: 2, height: 1 }) },
    { op: 'image.rgba', call: async (q) => Array.from(await q.image.rgba(state.image)),
      expect: equals(Array.from(pixels)) },
    { op: 'image.from_bytes', call: (q) => q.image.fromBytes(png), expect: sizeOf(1, 1) },
    { op: 'image.from_path', call: (q, c) => q.image.fromPath(c.iconPath), expect: sizeOf(16, 16) },
  ],
  badArguments: [
    { op: 'image.new', call: (q) => q.image.new(new Uint8Array(3), 1, 1), argument: 'rgba' },
    { op: 'image.new', call: (q) => q.image.new(new Uint8Array(0), 0, 1), argument: 'width' },
    { op: 'image.from_bytes', call: (q) => q.image.fromBytes(btoa('not an image')), argument: 'bytes' },
    { op: 'image.from_path', call: (q) => q.image.fromPath('icons/16x16.png'), argument: 'path' },
    { op: 'image.size', call: (q) => q.invoke('image.size', { image: 'one' }), argument: 'image' },
  ],
  lifetime: [
    { kind: 'image', make: (q) => q.image.new(pixels, 2, 1), use: (q, handle) => q.image.size(handle) },
  ],
};
