// Text to the clipboard.
import { invoke } from "../index";

export function writeText(text: string): Promise<void> {
  return invoke("clipboard|write_text", { text });
}
