// The keyable property catalogue through the runtime module: every property of
// a scene that timelines may key and the bindings graph may write, with its
// pointers, unit and base value. Refusals raise OrbelError
// (`bindings.manifest`, `argument.invalid`).
import { OrbelError } from './errors';
import type { RuntimeHandle } from './handle';
import type { Envelope } from './types';

export type PropertyDomain =
  | 'node'
  | 'effector'
  | 'field'
  | 'primitive'
  | 'camera'
  | 'light'
  | 'environment'
  | 'render'
  | 'material'
  | 'tag'
  | 'deformer'
  | 'generator';
export type PropertyUnit = 'm' | 'rad' | 'deg' | 'cd' | 'lx';
export type PropertyValue = number | boolean | number[];

/** One object's keyable property. */
export interface PropertyEntry {
  domain: PropertyDomain;
  entityId: string;
  /** The pointer root, e.g. "/lights/key". */
  target: string;
  /** The path under the target, e.g. "color/0" or "fields/1/opacity". */
  property: string;
  /** One pointer, or one per component for a property keyed per component. */
  pointers: string[];
  unit: PropertyUnit | null;
  whole: boolean;
  arity: number;
  /** The value before timelines and the graph. */
  base: PropertyValue;
  storedEuler: boolean;
  unset: boolean;
  /** "<domain>|<subkind>|<property>" of the kind the entry belongs to. */
  key: string;
  label: string;
  section: string;
  since: string;
}

/** One row of the vocabulary of property kinds. */
export interface PropertyKindRow {
  key: string;
  label: string;
  section: string;
  since: string;
}

/** The module entry the catalogue, graph and audio helpers cross by. */
export interface BindingsModule {
  bindingsCall(op: string, argsJson: string): Envelope;
}

/** Calls one stateless bindings operation; shared by the catalogue, graph and audio wrappers. */
export function callBindings<T>(module: BindingsModule, op: string, ...args: unknown[]): T {
  const envelope = module.bindingsCall(op, JSON.stringify(args));
  if (envelope.error) throw new OrbelError(envelope.error);
  return JSON.parse(envelope.json ?? 'null') as T;
}

type ManifestArg = string | Record<string, unknown>;

export class PropertyCatalogueOps {
  constructor(private readonly module: BindingsModule) {}

  /** Every keyable property of the scene. */
  propertyCatalogue(manifest: ManifestArg): PropertyEntry[] {
    return callBindings(this.module, 'propertyCatalogue', manifest);
  }
  /** The entry a pointer falls in (any spelling), or null. */
  propertyAt(manifest: ManifestArg, pointer: string): PropertyEntry | null {
    return callBindings(this.module, 'propertyAt', manifest, pointer);
  }
  /** Each pointer's base value, null where a pointer names no property. */
  propertyBases(manifest: ManifestArg, pointers: string[]): (PropertyValue | null)[] {
    return callBindings(this.module, 'propertyBases', manifest, pointers);
  }
  propertyKinds(): PropertyKindRow[] {
    return callBindings(this.module, 'propertyKinds');
  }
  /** The manifest sections the catalogue reads; an editor sends only these. */
  sections(): string[] {
    return callBindings(this.module, 'catalogueSections');
  }
}

/** The catalogue of a running scene and the values its properties hold now. */
export class HandleCatalogue {
  constructor(private readonly handle: RuntimeHandle) {}

  propertyCatalogue(): PropertyEntry[] {
    return this.handle.call<PropertyEntry[]>('propertyCatalogue');
  }
  propertyAt(pointer: string): PropertyEntry | null {
    return this.handle.call<PropertyEntry | null>('propertyAt', pointer);
  }
  propertyBases(pointers: string[]): (PropertyValue | null)[] {
    return this.handle.call<(PropertyValue | null)[]>('propertyBases', pointers);
  }
  /** The property's current value: what the last tick wrote, else its base; null for no property. */
  readProperty(pointer: string): PropertyValue | string | null {
    return this.handle.call<PropertyValue | string | null>('readProperty', pointer);
  }
}
