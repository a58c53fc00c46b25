const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ANY_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** 64-bit FNV-1a over the low byte of each character, as 16 hex digits. */
export function fnv1a64Hex(text: string): string {
  let hash = 0xcbf29ce484222325n;
  const prime = 1099511628211n;
  for (let i = 0; i < text.length; i++) {
    hash ^= BigInt(text.charCodeAt(i) & 0xff);
    hash = (hash * prime) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

/**
 * Any id as a UUID version 4: a valid one lower-cased; another UUID shape
 * with its version digit set to 4 and its variant digit forced into 8-b;
 * any other text hashed into one, so the same text always gives the same id.
 */
export function normaliseUuidV4(id: string): string {
  const lower = id.toLowerCase();
  if (V4.test(lower)) return lower;
  if (ANY_UUID.test(lower)) {
    const chars = lower.split('');
    chars[14] = '4';
    if (!'89ab'.includes(chars[19]!)) chars[19] = '8';
    return chars.join('');
  }
  const hex = fnv1a64Hex(id) + fnv1a64Hex(`${id}::2`);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-8${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}
