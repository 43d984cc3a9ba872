// What the last scan could not index, read from the status without trusting its shape, and why,
// in words.
import type { TextFn } from "../../text/locale";
import type { LastScan, ScanFailure } from "./types";

export interface NotIndexed {
  /** Every folder the scan could not take, or took only in part. */
  count: number;
  /** The first of them, as the index lists them. */
  listed: ScanFailure[];
}

const FILE_REASONS: readonly string[] = ["not_utf8", "too_large"];
const FOLDER_REASONS: readonly string[] = ["name_not_utf8", "missing", "denied", "other"];

const isFailure = (value: unknown): value is ScanFailure => {
  const { folder, file, reason } = (value ?? {}) as Record<string, unknown>;
  return typeof folder === "string" && (file === null || typeof file === "string") && typeof reason === "string";
};

export function notIndexed(lastScan: LastScan | null | undefined): NotIndexed {
  const listed = Array.isArray(lastScan?.failures) ? lastScan.failures.filter(isFailure) : [];
  const failed = lastScan?.failed;
  const count = Number.isInteger(failed) && (failed as number) > listed.length ? (failed as number) : listed.length;
  return { count, listed };
}

/** Why one folder or file is not (wholly) in the index; a reason word this screen does not know reads as "could not be read". */
export function failureReason(failure: ScanFailure, t: TextFn): string {
  if (failure.file !== null) {
    return t(`meetings.index.why.${FILE_REASONS.includes(failure.reason) ? failure.reason : "file"}`, { file: failure.file });
  }
  return t(`meetings.index.why.${FOLDER_REASONS.includes(failure.reason) ? failure.reason : "other"}`);
}
