import type { Quat } from '../core/sceneGraph';
import type { Vec3 } from '../core/manifest';
import type { MutationDto, SceneEventDto, StateChangeDto } from '../runtime/handle_types';

export type WarningCode =
  | 'expression-eval-failed'
  | 'input-rejected'
  | 'node-not-found'
  | 'value-shape-mismatch'
  | 'unsupported-target';

export interface PreviewWarning {
  bindingId: string;
  code: WarningCode;
  message: string;
}

/** A node's transform as the viewport draws it. */
export interface NodeTransform {
  position: Vec3;
  rotation: Quat;
  scale: Vec3;
  visible: boolean;
  /** The Euler angles last written (or the manifest's), for panels that show angles. */
  euler: Vec3;
}

export interface LayerFrame {
  state: string | null;
  clipProgress: number;
}

/** What one step of the live preview produces for the viewport and the panels. */
export interface FrameRecord {
  frameNo: number;
  simTime: number;
  stepsExecuted: number;
  overrides: Record<string, NodeTransform>;
  dirtyNodeIds: string[];
  warnings: PreviewWarning[];
  smCurrentState: string | null;
  smClipProgress: number;
  smLayers: LayerFrame[];
  materialMutations: MutationDto[];
  materialOverrideMutations: MutationDto[];
  cameraMutations: MutationDto[];
  lightMutations: MutationDto[];
  generatorMutations: MutationDto[];
  generatorFlowMutations: MutationDto[];
  parametricMutations: MutationDto[];
  deformedMutations: MutationDto[];
  renderSettingsMutations: MutationDto[];
  environmentMutations: MutationDto[];
  morphWeights?: Record<string, number[]>;
  events: SceneEventDto[];
  stateChanges: StateChangeDto[];
}

export type PassThroughList =
  | 'materialMutations'
  | 'materialOverrideMutations'
  | 'generatorMutations'
  | 'generatorFlowMutations'
  | 'parametricMutations'
  | 'deformedMutations'
  | 'renderSettingsMutations'
  | 'environmentMutations';

/** Which frame list a pointer's root passes through to; null for roots the simulator routes itself. */
export const PASS_THROUGH: Record<string, PassThroughList> = {
  materials: 'materialMutations',
  materialOverrides: 'materialOverrideMutations',
  generators: 'generatorMutations',
  effectors: 'generatorMutations',
  fields: 'generatorMutations',
  generatorFlows: 'generatorFlowMutations',
  datablocks: 'parametricMutations',
  deformers: 'deformedMutations',
  render_settings: 'renderSettingsMutations',
  environment_settings: 'environmentMutations',
};

/** Warnings per binding id and step: more than this many in one step are dropped. */
export const WARNINGS_PER_BINDING = 3;

export function emptyFrame(frameNo: number, simTime: number): FrameRecord {
  return {
    frameNo,
    simTime,
    stepsExecuted: 0,
    overrides: {},
    dirtyNodeIds: [],
    warnings: [],
    smCurrentState: null,
    smClipProgress: 0,
    smLayers: [],
    materialMutations: [],
    materialOverrideMutations: [],
    cameraMutations: [],
    lightMutations: [],
    generatorMutations: [],
    generatorFlowMutations: [],
    parametricMutations: [],
    deformedMutations: [],
    renderSettingsMutations: [],
    environmentMutations: [],
    events: [],
    stateChanges: [],
  };
}

/** Keeps at most three warnings per binding id, in order. */
export function capWarnings(warnings: PreviewWarning[]): PreviewWarning[] {
  const counts = new Map<string, number>();
  return warnings.filter((w) => {
    const n = (counts.get(w.bindingId) ?? 0) + 1;
    counts.set(w.bindingId, n);
    return n <= WARNINGS_PER_BINDING;
  });
}
