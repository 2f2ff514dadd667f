// "restart": stops the running daemon (if any), starts a new "main" detached with its output in
// daemon.log, and exits 0 only once the new daemon listens and has written its key.
import { daemonHome, daemonPort } from "./config.ts";
import { restartDaemon } from "./control.ts";
import { siblingScript } from "./paths.ts";

const outcome = await restartDaemon({
  port: daemonPort(),
  home: daemonHome(),
  node: process.execPath,
  mainScript: siblingScript("main"),
});
if (outcome.ok) {
  console.log(outcome.message);
} else {
  console.error(outcome.message);
  process.exitCode = 1;
}
