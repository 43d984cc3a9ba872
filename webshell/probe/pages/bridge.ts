// The bridge contract alone, for a stand-in shell: reports each check and "N passed, N failed".
import { listen } from "../../js/index.js";
import { reportingTests, runContract } from "./contract.js";

const { test, report, counts } = reportingTests();

void listen("probe:never", () => {})
  .then(() => runContract(test))
  .catch(async (error) => {
    counts.failed++;
    await report(`not ok - the contract stopped: ${String(error)}`);
  })
  .finally(() => report(`${counts.passed} passed, ${counts.failed} failed`));
