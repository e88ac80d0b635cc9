// The pages' only way to the native side: `api`, one method per native command grouped by area, each calling
// the command through the host library and answering its JSON result or rejecting with a TolvarApiError.
import { getHost } from "../bridge/host";
import { API_TABLE, type AnswerOf, type MethodEntry, type ParamEntry } from "./table";
import { toApiError } from "./errors";

export { TolvarApiError, FALLBACK_MESSAGE, failureText } from "./errors";
export { API_TABLE } from "./table";
export type * from "./types";

export type ByteSource = Uint8Array | ArrayBuffer | ArrayLike<number>;

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

let invokeOverride: Invoke | undefined;

// Tests run the wrapper over a transport of their own.
export function setInvokeForTests(invoke: Invoke | undefined): void {
  invokeOverride = invoke;
}

// Calls one command; an absent argument object is sent as an empty one.
export async function invokeCommand(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const invoke: Invoke = invokeOverride ?? ((c, a) => getHost().invoke(c, a));
  try {
    return await invoke(cmd, args);
  } catch (reason) {
    throw toApiError(reason);
  }
}

export function toByteArray(source: ByteSource): number[] {
  if (source instanceof ArrayBuffer) return Array.from(new Uint8Array(source));
  return Array.from(source as ArrayLike<number>, (b) => b & 0xff);
}

function argumentValue(entry: ParamEntry, value: unknown): unknown {
  if (typeof entry === "string") return value === undefined ? null : value;
  if ("bytes" in entry) return value === undefined || value === null ? null : toByteArray(value as ByteSource);
  if (entry.absent === "false") return value ?? false;
  return value ?? null;
}

export function buildArgs(params: readonly ParamEntry[], values: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  params.forEach((entry, i) => {
    args[typeof entry === "string" ? entry : entry.key] = argumentValue(entry, values[i]);
  });
  return args;
}

type ArgType<P> = P extends { bytes: true } ? ByteSource : unknown;
type AllRequired<P extends readonly unknown[]> = { -readonly [K in keyof P]: ArgType<P[K]> };
// Trailing optional parameters may be left out; an optional one before a required one is passed as null.
type Args<P extends readonly unknown[]> = P extends readonly [...infer Init, infer Last]
  ? Last extends { absent: string }
    ? [...Args<Init>, ArgType<Last>?]
    : [...AllRequired<Init>, ArgType<Last>]
  : [];

// A method answers the type its entry carries in the table.
type Method<S> = S extends readonly [string, ...infer P] ? (...args: Args<P>) => Promise<AnswerOf<S>> : never;

export type Api = {
  [G in keyof typeof API_TABLE]: { [M in keyof (typeof API_TABLE)[G]]: Method<(typeof API_TABLE)[G][M]> };
};

function method(entry: MethodEntry) {
  const [command, ...params] = entry;
  return (...values: unknown[]) => invokeCommand(command, buildArgs(params, values));
}

export const api = Object.fromEntries(
  Object.entries(API_TABLE).map(([group, methods]) => [
    group,
    Object.fromEntries(Object.entries(methods).map(([name, entry]) => [name, method(entry as MethodEntry)])),
  ]),
) as Api;
