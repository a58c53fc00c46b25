// Filament 1.9.2's web build asks WebGL2 for two RGB16F textures it cannot have: its post-process
// colour target (RGB16F is not colour-renderable, so the canvas stays black with "Framebuffer is
// incomplete") and a 64×64 lighting lookup table uploaded as RGB half floats. This shim, installed
// on the context before the engine is created, allocates those textures as RGBA16F and widens their
// RGB half-float uploads to RGBA with alpha 1.0. Swapping the format alone is not enough: the RGB
// uploads into an RGBA16F texture fail, the table stays empty and lit objects draw as flat white.

export const GL = {
  RGB: 0x1907,
  RGBA: 0x1908,
  HALF_FLOAT: 0x140b,
  RGB16F: 0x881b,
  RGBA16F: 0x881a,
  UNPACK_ALIGNMENT: 0x0cf5,
} as const;

/** 1.0 as an IEEE half float. */
export const HALF_ONE = 0x3c00;

/** The part of a WebGL2 context the shim rewrites; a real context or a recording fake. */
export interface ShimmableContext {
  texStorage2D(target: number, levels: number, internalformat: number, width: number, height: number): void;
  texStorage3D(target: number, levels: number, internalformat: number, width: number, height: number, depth: number): void;
  texImage2D(...args: unknown[]): void;
  texSubImage2D(...args: unknown[]): void;
  texSubImage3D(...args: unknown[]): void;
  renderbufferStorage(target: number, internalformat: number, width: number, height: number): void;
  renderbufferStorageMultisample(target: number, samples: number, internalformat: number, width: number, height: number): void;
  pixelStorei(pname: number, param: number | boolean): void;
  getExtension(name: string): unknown;
}

const installed = new WeakSet<object>();

export function widenedFormat(internalformat: number): number {
  return internalformat === GL.RGB16F ? GL.RGBA16F : internalformat;
}

/**
 * RGB half-float texels (rows padded to `alignment` bytes, starting `offset` elements into `source`)
 * as tightly packed RGBA half floats with alpha 1.0.
 */
export function widenHalfRgb(source: ArrayBufferView, offset: number, width: number, height: number, depth = 1, alignment = 4): Uint16Array {
  const startByte = source.byteOffset + offset * ((source as unknown as { BYTES_PER_ELEMENT?: number }).BYTES_PER_ELEMENT ?? 1);
  const rowBytes = Math.ceil((width * 6) / alignment) * alignment;
  const rows = height * depth;
  const neededBytes = rows > 0 ? rowBytes * (rows - 1) + width * 6 : 0;
  if (startByte % 2 !== 0 || startByte + neededBytes > source.buffer.byteLength) {
    throw new RangeError('RGB half-float upload is shorter than its size or not aligned to 2 bytes');
  }
  const halves = new Uint16Array(source.buffer, startByte, neededBytes / 2);
  const out = new Uint16Array(width * rows * 4);
  const rowHalves = rowBytes / 2;
  for (let r = 0; r < rows; r++) {
    for (let x = 0; x < width; x++) {
      const from = r * rowHalves + x * 3;
      const to = (r * width + x) * 4;
      out[to] = halves[from];
      out[to + 1] = halves[from + 1];
      out[to + 2] = halves[from + 2];
      out[to + 3] = HALF_ONE;
    }
  }
  return out;
}

const isView = (v: unknown): v is ArrayBufferView => ArrayBuffer.isView(v);

/**
 * Installs the shim on one context; a second call on the same context does nothing. Returns the
 * context for chaining.
 */
export function installWebGL2Shim<T extends ShimmableContext>(gl: T): T {
  if (installed.has(gl)) return gl;
  installed.add(gl);
  // Filament renders its post-process target in half float; RGBA16F needs this extension to be a colour target.
  gl.getExtension('EXT_color_buffer_float');

  const original = {
    texStorage2D: gl.texStorage2D.bind(gl),
    texStorage3D: gl.texStorage3D.bind(gl),
    texImage2D: gl.texImage2D.bind(gl),
    texSubImage2D: gl.texSubImage2D.bind(gl),
    texSubImage3D: gl.texSubImage3D.bind(gl),
    renderbufferStorage: gl.renderbufferStorage.bind(gl),
    renderbufferStorageMultisample: gl.renderbufferStorageMultisample.bind(gl),
    pixelStorei: gl.pixelStorei.bind(gl),
  };
  let unpackAlignment = 4;

  gl.pixelStorei = (pname, param) => {
    if (pname === GL.UNPACK_ALIGNMENT && typeof param === 'number') unpackAlignment = param;
    original.pixelStorei(pname, param);
  };
  gl.texStorage2D = (target, levels, internalformat, width, height) =>
    original.texStorage2D(target, levels, widenedFormat(internalformat), width, height);
  gl.texStorage3D = (target, levels, internalformat, width, height, depth) =>
    original.texStorage3D(target, levels, widenedFormat(internalformat), width, height, depth);
  gl.renderbufferStorage = (target, internalformat, width, height) =>
    original.renderbufferStorage(target, widenedFormat(internalformat), width, height);
  gl.renderbufferStorageMultisample = (target, samples, internalformat, width, height) =>
    original.renderbufferStorageMultisample(target, samples, widenedFormat(internalformat), width, height);

  // texImage2D(target, level, internalformat, width, height, border, format, type, pixels[, srcOffset])
  gl.texImage2D = (...args: unknown[]) => {
    if (args.length >= 9 && args[2] === GL.RGB16F) {
      const [target, level, , width, height, border, format, type, pixels, srcOffset] = args as number[] & unknown[];
      if (format === GL.RGB && type === GL.HALF_FLOAT) {
        const data = isView(pixels) ? widenHalfRgb(pixels, Number(srcOffset ?? 0), Number(width), Number(height), 1, unpackAlignment) : pixels;
        return original.texImage2D(target, level, GL.RGBA16F, width, height, border, GL.RGBA, type, data ?? null);
      }
      return original.texImage2D(target, level, GL.RGBA16F, ...args.slice(3));
    }
    return original.texImage2D(...args);
  };

  // texSubImage2D(target, level, x, y, width, height, format, type, pixels[, srcOffset])
  gl.texSubImage2D = (...args: unknown[]) => {
    if (args.length >= 9 && args[6] === GL.RGB && args[7] === GL.HALF_FLOAT && isView(args[8])) {
      const [target, level, x, y, width, height] = args as number[];
      const data = widenHalfRgb(args[8] as ArrayBufferView, Number(args[9] ?? 0), width, height, 1, unpackAlignment);
      return original.texSubImage2D(target, level, x, y, width, height, GL.RGBA, GL.HALF_FLOAT, data, 0);
    }
    return original.texSubImage2D(...args);
  };

  // texSubImage3D(target, level, x, y, z, width, height, depth, format, type, pixels[, srcOffset])
  gl.texSubImage3D = (...args: unknown[]) => {
    if (args.length >= 11 && args[8] === GL.RGB && args[9] === GL.HALF_FLOAT && isView(args[10])) {
      const [target, level, x, y, z, width, height, depth] = args as number[];
      const data = widenHalfRgb(args[10] as ArrayBufferView, Number(args[11] ?? 0), width, height, depth, unpackAlignment);
      return original.texSubImage3D(target, level, x, y, z, width, height, depth, GL.RGBA, GL.HALF_FLOAT, data, 0);
    }
    return original.texSubImage3D(...args);
  };
  return gl;
}
