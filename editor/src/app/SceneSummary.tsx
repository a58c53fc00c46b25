import { useManifest } from '../core/EditorCoreProvider';
import { camerasOf, lightsOf, listOf, nodesOf } from '../core/manifest';

/** What the open scene holds, shown in the main area until the viewport draws it. */
export function SceneSummary() {
  const manifest = useManifest();
  const counts: [string, number][] = [
    ['Objects', Object.keys(nodesOf(manifest)).length],
    ['Lights', lightsOf(manifest).length],
    ['Cameras', camerasOf(manifest).length],
    ['Materials', listOf(manifest, 'materialOverrides').length],
    ['Timelines', listOf(manifest, 'timelines').length],
  ];
  return (
    <section className="scene-summary" aria-label="Scene">
      <h2>{typeof manifest.name === 'string' && manifest.name !== '' ? manifest.name : 'Untitled'}</h2>
      <dl>
        {counts.map(([label, n]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd data-testid={`count-${label.toLowerCase()}`}>{n}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
