/**
 * Names to slugs for hosts without the runtime core (tests of single
 * commands): the same shape of result, ASCII letters only. The editor passes
 * the core's own rule, which also transliterates other scripts.
 */
export function fallbackSlugFromName(name: string): string {
  const ascii = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/['’]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  if (ascii === '') return 'b';
  return /^[a-z]/.test(ascii) ? ascii : `b_${ascii}`;
}

/** The slug, with "_2", "_3", ... appended while it is taken. */
export function uniqueSlug(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base}_${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}
