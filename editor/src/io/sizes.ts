/** Files above this ask first. */
export const WARN_BYTES = 64 * 1024 * 1024;
/** Files above this are refused before they are read. */
export const BLOCK_BYTES = 256 * 1024 * 1024;

export type SizeClass = 'ok' | 'warning' | 'blocked';

export function sizeClass(bytes: number): SizeClass {
  if (bytes > BLOCK_BYTES) return 'blocked';
  if (bytes > WARN_BYTES) return 'warning';
  return 'ok';
}

/** Mebibytes with one decimal, as the open messages show sizes. */
export function mib(bytes: number): string {
  return (bytes / (1024 * 1024)).toFixed(1);
}

export function blockedMessage(bytes: number): string {
  return `This file (${mib(bytes)} MB) exceeds the maximum supported size (256.0 MB). Please reduce the file in your DCC tool.`;
}

export const LARGE_FILE_TITLE = 'Large file detected';

export function largeFileMessage(name: string, bytes: number): string {
  return `${name} is ${mib(bytes)} MB. Large files may cause slow performance or high memory usage. The maximum supported size is 256.0 MB.`;
}

/** A size in the export message: bytes, whole kilobytes (at least 1) or megabytes with one decimal. */
export function exportSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * A file name proposed from the manifest name: runs of anything but ASCII
 * letters, digits, ".", "_" and "-" become "_", and leading and trailing "_"
 * go; nothing left gives the fallback.
 */
export function defaultFileName(name: unknown, extension: string, fallback: string): string {
  const text = typeof name === 'string' ? name.trim() : '';
  const safe = text.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^_+|_+$/g, '');
  return safe === '' ? fallback : `${safe}${extension}`;
}

/** The last path component, for either separator. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The name without its directory and last extension; a name whose only dot is its first character keeps it. */
export function stem(fileName: string): string {
  const base = baseName(fileName);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}
