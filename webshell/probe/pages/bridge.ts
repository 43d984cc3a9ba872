// The bridge contract alone, for a stand-in shell: reports each check and "N passed, N failed".
import { invoke, listen } from "../../js/index.js";
import { runContract } from "./contract.js";

let passed = 0;
let failed = 0;
const report = (line: string) => invoke("report", { line });

void listen("probe:never", () => {})
  .then(() =>
    runContract(async (name, body) => {
      try {
        await body();
        passed++;
        await report(`ok - ${name}`);
      } catch (error) {
        failed++;
        await report(`not ok - ${name}: ${error instanceof Error ? error.message : JSON.stringify(error)}`);
      }
    }),
  )
  .catch(async (error) => {
    failed++;
    await report(`not ok - the contract stopped: ${String(error)}`);
  })
  .finally(() => report(`${passed} passed, ${failed} failed`));
