/** An error record as the core raises it: a dotted `kind` and a `message` for the designer. */
export interface OrbelErrorRecord {
  kind: string;
  message: string;
  /** A finer code where the operation has one, e.g. "old-format" for an archive refusal. */
  reason?: string;
}

/** A refusal of the runtime core, thrown by the wrappers with the record's fields. */
export class OrbelError extends Error implements OrbelErrorRecord {
  readonly kind: string;
  readonly reason?: string;

  constructor(record: OrbelErrorRecord) {
    super(record.message);
    this.name = 'OrbelError';
    this.kind = record.kind;
    if (record.reason !== undefined) this.reason = record.reason;
  }

  /** The plain record, e.g. for logs and result records. */
  toRecord(): OrbelErrorRecord {
    return this.reason === undefined
      ? { kind: this.kind, message: this.message }
      : { kind: this.kind, message: this.message, reason: this.reason };
  }
}
