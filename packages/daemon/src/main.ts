// "main": the long-running daemon. Listens on 127.0.0.1 at QUORVANE_PORT (else 7420), writes its key
// into the daemon home, serves the page and the API, and plays the demo Streams.
import path from "node:path";
import { Board } from "./board.ts";
import { daemonHome, daemonPort, keyPath } from "./config.ts";
import { startDaemon } from "./daemon.ts";
import type { RunningDaemon } from "./daemon.ts";
import { Demo, loadDemoScript, parseDemoSpeed } from "./demo.ts";
import { removeOwnKeyFile } from "./key_file.ts";
import { speechDir, webDir } from "./paths.ts";
import { removePidFile, writePidFile } from "./pid_file.ts";
import type { DaemonRecord } from "./pid_file.ts";

function log(line: string): void {
  console.log(`${new Date().toISOString()} ${line}`);
}

const port = daemonPort();
const home = daemonHome();
const board = new Board();

if ((process.env.QUORVANE_DEMO ?? "").toLowerCase() !== "off") {
  try {
    const script = loadDemoScript(path.join(speechDir, "phrases.json"));
    new Demo(board, script, parseDemoSpeed(process.env.QUORVANE_DEMO_SPEED)).start();
  } catch (error) {
    log(`The demo Streams are off: ${(error as Error).message}`);
  }
}

// The record lets "stop" end this process should it ever stop answering. It goes when the process
// ends in any way that runs exit handlers; a newer daemon's record is left alone.
let record: DaemonRecord | undefined;
process.on("exit", () => {
  if (record) removePidFile(home, record);
});

let daemon: RunningDaemon;
try {
  daemon = await startDaemon({
    port,
    home,
    webRoot: webDir,
    board,
    onListening: (actualPort) => (record = writePidFile(home, actualPort)),
    onStopped: () => {
      log("Stopped on request.");
      process.exit(0);
    },
  });
} catch (error) {
  console.error(`${new Date().toISOString()} ${(error as Error).message}`);
  process.exit(1);
}

// However the process ends, it leaves no key behind that a later daemon's readers could mistake.
process.on("exit", () => removeOwnKeyFile(home, daemon.key));
for (const signal of ["SIGTERM", "SIGINT"] as const) {
  process.once(signal, () => {
    void daemon.stop().then(() => {
      log(`Stopped by ${signal}.`);
      process.exit(0);
    });
  });
}

const version = process.env.QUORVANE_VERSION ? ` for Ombrin ${process.env.QUORVANE_VERSION}` : "";
log(
  `The daemon${version} listens on http://127.0.0.1:${daemon.port}/ (pid ${process.pid}); ` +
    `its key is in ${keyPath(home)}.`,
);
