// A page that opens files through the fs extension on every load and never closes them, then
// reloads itself: the shell closes what each page left open, so the process's open files stay put.
import { invoke } from "../../js/index.js";

const kRounds = 6;
const kFiles = 40;

async function run(): Promise<void> {
  const round = Number(sessionStorage.getItem("round") ?? "0") + 1;
  sessionStorage.setItem("round", String(round));
  const folder = await invoke<string>("files_folder");
  for (let i = 0; i < kFiles; i++) {
    await invoke("fs|open", { path: `${folder}/audio.mp3`, append: true, create: true });
  }
  await invoke("open_files", { round });
  if (round < kRounds) {
    location.reload();
  } else {
    await invoke("finish", { code: 0 });
  }
}

run().catch((error: unknown) => invoke("report", { line: `failed: ${String(error)}` }));
