// Small-capital labels ("CURRENT MEETING", "NOTES.TXT · SAVED"): capitals at the size of small text,
// spaced a little. The font's synthesised small capitals at that size were about 8 px tall.
export const smallCapsLabel = "text-xs uppercase tracking-wide";
