// How the extensions' commands carry arguments next to a raw byte body: as percent-encoded JSON in
// the "args" request header.
import { invoke } from "../index";

export function invokeWithBytes<T>(command: string, args: Record<string, unknown>, bytes: Uint8Array): Promise<T> {
  return invoke<T>(command, bytes, { headers: { args: encodeURIComponent(JSON.stringify(args)) } });
}
