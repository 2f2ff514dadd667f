// "stop": ends the running daemon and exits 0 once its port is closed, or at once when none runs.
// On failure it prints one line saying why and exits 1.
import { daemonHome, daemonPort } from "./config.ts";
import { stopDaemon } from "./control.ts";

const outcome = await stopDaemon({ port: daemonPort(), home: daemonHome() });
if (outcome.ok) {
  console.log(outcome.message);
} else {
  console.error(outcome.message);
  process.exitCode = 1;
}
