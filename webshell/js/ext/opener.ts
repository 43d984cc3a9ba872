// Opens an address or a file with the user's default application.
import { invoke } from "../index";

export function openUrl(url: string): Promise<void> {
  return invoke("opener|open_url", { url });
}

export function openPath(path: string): Promise<void> {
  return invoke("opener|open_path", { path });
}

/** Opens the folder that holds the item. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke("opener|reveal_item_in_dir", { path });
}
