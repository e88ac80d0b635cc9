// The error every failed native call becomes, built from the native error record when there is one.

export class TolvarApiError extends Error {
  readonly technical: string;
  // Copied from the native record; absent (reads as false) when the record had none.
  readonly retryable?: boolean;

  constructor(message: string, technical: string, retryable?: boolean) {
    super(message);
    this.name = "TolvarApiError";
    this.technical = technical;
    this.retryable = retryable;
  }
}

export const FALLBACK_MESSAGE = "Something went wrong.";

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function toApiError(reason: unknown): TolvarApiError {
  if (reason instanceof TolvarApiError) return reason;
  if (reason !== null && typeof reason === "object" && "message" in reason && "technical" in reason) {
    const record = reason as { message: unknown; technical: unknown; retryable?: unknown };
    return new TolvarApiError(
      String(record.message),
      String(record.technical),
      record.retryable === undefined ? undefined : Boolean(record.retryable),
    );
  }
  return new TolvarApiError(FALLBACK_MESSAGE, textOf(reason), false);
}

// The text a page shows for a failure: the native message of an api error, else the page's own words.
export function failureText(reason: unknown, fallback: string): string {
  return reason instanceof TolvarApiError ? reason.message : fallback;
}
