// The bindings graph through the runtime module: problems, wire checks, ports
// and the move of older routes into the graph (stateless, on a manifest), and
// a running scene's graph values. Refusals raise OrbelError.
import type { BindingsModule } from './catalogue';
import { callBindings } from './catalogue';
import type { RuntimeHandle } from './handle';

export type GraphKind = 'number' | 'bool' | 'vec3' | 'quat' | 'color' | 'string' | 'enum' | 'image' | 'trigger' | 'any';
export type GraphValue = boolean | number | string | number[];

export interface GraphLink {
  node: string;
  port: string;
}
export interface GraphNode {
  type: string;
  version?: number;
  inputs?: Record<string, GraphValue>;
  links?: Record<string, GraphLink>;
  input?: string;
  target?: string;
  ports?: string[];
}
export interface BindingsGraph {
  nodes: Record<string, GraphNode>;
}

export interface GraphProblem {
  node: string;
  title: string;
  port: string | null;
  message: string;
  cycle: string[] | null;
  warning: boolean;
}
export interface LinkProblem {
  reason: string;
  /** The converter node kind that makes the wire fit, when one does. */
  converter?: string;
}
export interface PortInfo {
  name: string;
  kind: GraphKind;
  linked: boolean;
  value: GraphValue | null;
  options: string[];
}
export interface NodePorts {
  inputs: PortInfo[];
  outputs: PortInfo[];
}
export interface GraphWrite {
  pointer: string;
  value: GraphValue | null;
}
/** Per node, the value of each output port; null for "no value". */
export type GraphValues = Record<string, Record<string, GraphValue | null>>;

type ManifestArg = string | Record<string, unknown>;

export class BindingsGraphOps {
  constructor(private readonly module: BindingsModule) {}

  graphProblems(manifest: ManifestArg): GraphProblem[] {
    return callBindings(this.module, 'graphProblems', manifest);
  }
  /** null when the wire fits. */
  graphLinkProblem(manifest: ManifestArg, fromNode: string, fromPort: string, toNode: string, toPort: string): LinkProblem | null {
    return callBindings(this.module, 'graphLinkProblem', manifest, fromNode, fromPort, toNode, toPort);
  }
  graphKindProblem(fromKind: GraphKind, toKind: GraphKind): LinkProblem | null {
    return callBindings(this.module, 'graphKindProblem', fromKind, toKind);
  }
  graphNodePorts(manifest: ManifestArg): Record<string, NodePorts> {
    return callBindings(this.module, 'graphNodePorts', manifest);
  }
  /** The inputs the graph computes: read-only for the host and for actions. */
  graphComputedInputs(manifest: ManifestArg): string[] {
    return callBindings(this.module, 'graphComputedInputs', manifest);
  }
  /** The manifest with older `dataBindings` routes and `computed` formulas moved into the graph. */
  migrateBindingsGraph(manifest: ManifestArg): Record<string, unknown> {
    return callBindings(this.module, 'migrateBindingsGraph', manifest);
  }
}

/** The graph of a running scene. */
export class HandleGraph {
  constructor(private readonly handle: RuntimeHandle) {}

  graphValues(): GraphValues {
    return this.handle.call<GraphValues>('graphValues');
  }
  /** Runs the graph once at rest; `shownKeys` are the keyed values an editor shows for a stopped scene. */
  evaluateGraph(shownKeys: [string, GraphValue][] = []): { values: GraphValues; writes: GraphWrite[] } {
    return this.handle.call('evaluateGraph', shownKeys);
  }
  graphProblems(): GraphProblem[] {
    return this.handle.call<GraphProblem[]>('graphProblems');
  }
  graphNodePorts(): Record<string, NodePorts> {
    return this.handle.call<Record<string, NodePorts>>('graphNodePorts');
  }
  graphComputedInputs(): string[] {
    return this.handle.call<string[]>('graphComputedInputs');
  }
}
