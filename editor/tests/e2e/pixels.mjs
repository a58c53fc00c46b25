// Pixel facts of canvas screenshots, computed in the page (it decodes PNGs without a library).

/** The viewport canvas as a base64 PNG. */
export async function picture(page) {
  return (await page.getByTestId('viewport-canvas').screenshot()).toString('base64');
}

/**
 * The share of pixels of `a` that differ from `b` by more than a small tolerance, and the share
 * taken by `a`'s most common colour.
 */
export async function compare(page, a, b) {
  return page.evaluate(async ([a, b]) => {
    const pixels = async (png) => {
      const img = new Image();
      img.src = `data:image/png;base64,${png}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height).data;
    };
    const pa = await pixels(a);
    const pb = b ? await pixels(b) : null;
    const count = pa.length / 4;
    let differing = 0;
    const colours = new Map();
    for (let i = 0; i < pa.length; i += 4) {
      const key = (pa[i] >> 2) * 4096 + (pa[i + 1] >> 2) * 64 + (pa[i + 2] >> 2);
      colours.set(key, (colours.get(key) ?? 0) + 1);
      if (pb && Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2]) > 24) differing++;
    }
    return { differ: differing / count, commonest: Math.max(...colours.values()) / count, colours: colours.size };
  }, [a, b]);
}
