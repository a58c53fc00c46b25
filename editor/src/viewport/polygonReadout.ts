// The "Polygons" read-out: triangle and vertex counts of what is drawn.

export interface PolygonCount {
  triangles: number;
  vertices: number;
}

/** A whole number with comma thousands separators, whatever the user's locale. */
export function withThousands(n: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(n) ? n : 0));
  return String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** The read-out's lines; the selection line only while something is selected. */
export function polygonReadout(scene: PolygonCount, selected: PolygonCount | null): string[] {
  const lines = [`Triangles ${withThousands(scene.triangles)}`, `Vertices ${withThousands(scene.vertices)}`];
  if (selected) lines.push(`Selected ${withThousands(selected.triangles)} / ${withThousands(selected.vertices)}`);
  return lines;
}

export function sumCounts(counts: Iterable<PolygonCount>): PolygonCount {
  let triangles = 0;
  let vertices = 0;
  for (const c of counts) {
    triangles += c.triangles;
    vertices += c.vertices;
  }
  return { triangles, vertices };
}
