import { Emitter } from './emitter';

export interface Selection {
  readonly nodeIds: readonly string[];
  readonly primaryNodeId: string | null;
  readonly propertyPath: string | null;
}

export interface SelectionInput {
  nodeIds: readonly string[];
  primaryNodeId?: string | null;
  propertyPath?: string | null;
}

const EMPTY: Selection = Object.freeze({ nodeIds: Object.freeze([]), primaryNodeId: null, propertyPath: null });

/** Which scene nodes, lights or cameras are selected; values are frozen and replaced whole. */
export class SelectionStore {
  private current: Selection = EMPTY;
  private readonly events = new Emitter<{ change: [previous: Selection, current: Selection] }>();

  getSelection(): Selection {
    return this.current;
  }

  /** The primary id defaults to the first id (or none for an empty list). */
  setSelection(input: SelectionInput): void {
    const nodeIds = Object.freeze([...input.nodeIds]);
    const primaryNodeId = input.primaryNodeId === undefined ? (nodeIds[0] ?? null) : input.primaryNodeId;
    const previous = this.current;
    this.current = Object.freeze({ nodeIds, primaryNodeId, propertyPath: input.propertyPath ?? null });
    this.events.emit('change', previous, this.current);
  }

  clear(): void {
    this.setSelection({ nodeIds: [] });
  }

  isSelected(id: string): boolean {
    return this.current.nodeIds.includes(id);
  }

  on(event: 'change', listener: (previous: Selection, current: Selection) => void): () => void {
    return this.events.on(event, listener);
  }

  /**
   * Drops ids that stopped being live objects. The primary survives while it is
   * still selected, otherwise the first remaining id takes its place; the
   * property path survives only with the primary.
   */
  prune(removed: ReadonlySet<string>): void {
    const { nodeIds, primaryNodeId, propertyPath } = this.current;
    if (!nodeIds.some((id) => removed.has(id))) return;
    const kept = nodeIds.filter((id) => !removed.has(id));
    const primaryKept = primaryNodeId !== null && kept.includes(primaryNodeId);
    this.setSelection({
      nodeIds: kept,
      primaryNodeId: primaryKept ? primaryNodeId : (kept[0] ?? null),
      propertyPath: primaryKept ? propertyPath : null,
    });
  }
}
