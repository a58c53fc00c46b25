import { describe, expect, it } from 'vitest';
import { GL, HALF_ONE, installWebGL2Shim, widenHalfRgb, type ShimmableContext } from './webgl2Shim';

const TEXTURE_2D = 0x0de1;
const TEXTURE_2D_ARRAY = 0x8c1a;
const RENDERBUFFER = 0x8d41;
const R11F_G11F_B10F = 0x8c3a;
const UNSIGNED_INT_10F_11F_11F_REV = 0x8c3b;
const RGBA8 = 0x8058;
const UNSIGNED_BYTE = 0x1401;

/** A WebGL2 stand-in that records every call it receives, as a real context would get them. */
class RecordingContext implements ShimmableContext {
  calls: Array<{ name: string; args: unknown[] }> = [];
  private record(name: string, args: unknown[]) {
    this.calls.push({ name, args });
  }
  texStorage2D(...args: [number, number, number, number, number]) { this.record('texStorage2D', args); }
  texStorage3D(...args: [number, number, number, number, number, number]) { this.record('texStorage3D', args); }
  texImage2D(...args: unknown[]) { this.record('texImage2D', args); }
  texSubImage2D(...args: unknown[]) { this.record('texSubImage2D', args); }
  texSubImage3D(...args: unknown[]) { this.record('texSubImage3D', args); }
  renderbufferStorage(...args: [number, number, number, number]) { this.record('renderbufferStorage', args); }
  renderbufferStorageMultisample(...args: [number, number, number, number, number]) { this.record('renderbufferStorageMultisample', args); }
  pixelStorei(...args: [number, number | boolean]) { this.record('pixelStorei', args); }
  getExtension(name: string) { this.record('getExtension', [name]); return {}; }
  last(name: string) {
    return [...this.calls].reverse().find((c) => c.name === name)?.args;
  }
}

/** RGB half texels 1, 2, 3, … as the emscripten heap would hold them, `pad` halves after each row. */
function rgbHalves(width: number, height: number, pad = 0, lead = 0): Uint16Array {
  const out = new Uint16Array(lead + height * (width * 3 + pad));
  let n = 1;
  for (let r = 0; r < height; r++) for (let i = 0; i < width * 3; i++) out[lead + r * (width * 3 + pad) + i] = n++;
  return out;
}

describe('WebGL2 shim', () => {
  it('allocates RGB16F textures and renderbuffers as RGBA16F and leaves other formats alone', () => {
    const gl = installWebGL2Shim(new RecordingContext());
    gl.texStorage2D(TEXTURE_2D, 1, GL.RGB16F, 800, 600);
    expect(gl.last('texStorage2D')).toEqual([TEXTURE_2D, 1, GL.RGBA16F, 800, 600]);
    gl.texStorage2D(TEXTURE_2D, 9, R11F_G11F_B10F, 256, 256);
    expect(gl.last('texStorage2D')).toEqual([TEXTURE_2D, 9, R11F_G11F_B10F, 256, 256]);
    gl.texStorage3D(TEXTURE_2D_ARRAY, 1, GL.RGB16F, 4, 4, 2);
    expect(gl.last('texStorage3D')).toEqual([TEXTURE_2D_ARRAY, 1, GL.RGBA16F, 4, 4, 2]);
    gl.renderbufferStorage(RENDERBUFFER, GL.RGB16F, 8, 8);
    expect(gl.last('renderbufferStorage')).toEqual([RENDERBUFFER, GL.RGBA16F, 8, 8]);
    gl.renderbufferStorageMultisample(RENDERBUFFER, 4, GL.RGB16F, 8, 8);
    expect(gl.last('renderbufferStorageMultisample')).toEqual([RENDERBUFFER, 4, GL.RGBA16F, 8, 8]);
    expect(gl.calls.some((c) => c.name === 'getExtension' && c.args[0] === 'EXT_color_buffer_float')).toBe(true);
  });

  it('widens an RGB half-float upload from the heap (view and element offset) to RGBA with alpha 1.0', () => {
    const gl = installWebGL2Shim(new RecordingContext());
    const heap = rgbHalves(2, 2, 0, 5); // five halves of something else come first in the heap
    gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, 2, 2, GL.RGB, GL.HALF_FLOAT, heap, 5);
    const args = gl.last('texSubImage2D')!;
    expect(args.slice(0, 8)).toEqual([TEXTURE_2D, 0, 0, 0, 2, 2, GL.RGBA, GL.HALF_FLOAT]);
    expect(Array.from(args[8] as Uint16Array)).toEqual([1, 2, 3, HALF_ONE, 4, 5, 6, HALF_ONE, 7, 8, 9, HALF_ONE, 10, 11, 12, HALF_ONE]);
    expect(args[9]).toBe(0);
  });

  it('reads padded rows by the unpack alignment it was told', () => {
    const gl = installWebGL2Shim(new RecordingContext());
    gl.pixelStorei(GL.UNPACK_ALIGNMENT, 8); // a 1-texel row is 6 bytes, padded to 8
    gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, 1, 2, GL.RGB, GL.HALF_FLOAT, rgbHalves(1, 2, 1), 0);
    expect(Array.from(gl.last('texSubImage2D')![8] as Uint16Array)).toEqual([1, 2, 3, HALF_ONE, 4, 5, 6, HALF_ONE]);
    expect(gl.last('pixelStorei')).toEqual([GL.UNPACK_ALIGNMENT, 8]);
  });

  it('passes other uploads through untouched', () => {
    const gl = installWebGL2Shim(new RecordingContext());
    const ktx = new Uint32Array(16);
    gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGB, UNSIGNED_INT_10F_11F_11F_REV, ktx, 0);
    expect(gl.last('texSubImage2D')).toEqual([TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGB, UNSIGNED_INT_10F_11F_11F_REV, ktx, 0]);
    const bytes = new Uint8Array(64);
    gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGBA, UNSIGNED_BYTE, bytes, 0);
    expect(gl.last('texSubImage2D')![8]).toBe(bytes);
    // an upload from a bound pixel-unpack buffer is a byte offset, not data it can rewrite
    gl.texSubImage2D(TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGB, GL.HALF_FLOAT, 128);
    expect(gl.last('texSubImage2D')).toEqual([TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGB, GL.HALF_FLOAT, 128]);
    gl.texImage2D(TEXTURE_2D, 0, RGBA8, 2, 2, 0, GL.RGBA, UNSIGNED_BYTE, null);
    expect(gl.last('texImage2D')).toEqual([TEXTURE_2D, 0, RGBA8, 2, 2, 0, GL.RGBA, UNSIGNED_BYTE, null]);
  });

  it('widens texImage2D and texSubImage3D of RGB half floats too', () => {
    const gl = installWebGL2Shim(new RecordingContext());
    gl.texImage2D(TEXTURE_2D, 0, GL.RGB16F, 1, 1, 0, GL.RGB, GL.HALF_FLOAT, rgbHalves(1, 1));
    const image = gl.last('texImage2D')!;
    expect(image.slice(0, 8)).toEqual([TEXTURE_2D, 0, GL.RGBA16F, 1, 1, 0, GL.RGBA, GL.HALF_FLOAT]);
    expect(Array.from(image[8] as Uint16Array)).toEqual([1, 2, 3, HALF_ONE]);
    gl.texImage2D(TEXTURE_2D, 0, GL.RGB16F, 1, 1, 0, GL.RGB, GL.HALF_FLOAT, null);
    expect(gl.last('texImage2D')).toEqual([TEXTURE_2D, 0, GL.RGBA16F, 1, 1, 0, GL.RGBA, GL.HALF_FLOAT, null]);
    gl.texSubImage3D(TEXTURE_2D_ARRAY, 0, 0, 0, 0, 1, 1, 2, GL.RGB, GL.HALF_FLOAT, rgbHalves(1, 2, 1), 0);
    const layered = gl.last('texSubImage3D')!;
    expect(layered.slice(0, 10)).toEqual([TEXTURE_2D_ARRAY, 0, 0, 0, 0, 1, 1, 2, GL.RGBA, GL.HALF_FLOAT]);
    expect(Array.from(layered[10] as Uint16Array)).toEqual([1, 2, 3, HALF_ONE, 4, 5, 6, HALF_ONE]);
  });

  it('installs once per context', () => {
    const gl = new RecordingContext();
    installWebGL2Shim(gl);
    const shimmed = gl.texStorage2D;
    installWebGL2Shim(gl);
    expect(gl.texStorage2D).toBe(shimmed);
    gl.texStorage2D(TEXTURE_2D, 1, GL.RGB16F, 1, 1);
    expect(gl.calls.filter((c) => c.name === 'texStorage2D')).toHaveLength(1);
  });

  it('refuses an upload shorter than its size instead of reading past the data', () => {
    expect(() => widenHalfRgb(new Uint16Array(5), 0, 2, 1)).toThrow(RangeError);
    expect(() => widenHalfRgb(new Uint8Array(13), 1, 2, 1)).toThrow(RangeError);
  });
});
