// Starting and stopping one daemon: the server, its key file, and the order between them.
import type http from "node:http";
import type { Board } from "./board.ts";
import { LOOPBACK } from "./config.ts";
import { ensureHome, generateKey, removeKeyFile, removeOwnKeyFile, writeKeyFile } from "./key_file.ts";
import { portListening } from "./probe.ts";
import { createDaemonServer } from "./server.ts";

export interface DaemonOptions {
  port: number;
  home: string;
  webRoot: string;
  board: Board;
  /** Called after a stop requested through the API has closed the port. */
  onStopped?: () => void;
  /**
   * Runs once the port listens and before the key is written: "main" records its process here, so
   * whoever sees the daemon ready can also find its process. A throw stops the daemon.
   */
  onListening?: (port: number) => void;
}

export interface RunningDaemon {
  /** The port actually listened on (differs from the asked one only when that was 0). */
  port: number;
  key: string;
  /** Removes the key file, closes the port and drops open connections. */
  stop(): Promise<void>;
}

function listen(server: http.Server, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, LOOPBACK, () => {
      server.off("error", reject);
      const address = server.address();
      resolve(typeof address === "object" && address ? address.port : port);
    });
  });
}

/**
 * The app calls a daemon ready once its port listens and the key file holds a key, and then reads that
 * key for the page address. So a key file left by a daemon that is gone (killed, crashed) must not be
 * there when this one starts listening, and this daemon's key must be there right after.
 *
 * Order: refuse to start when something already listens (its key file stays untouched); remove any
 * stale key; listen; then write the new key in one rename. Between listening and the rename the app
 * sees a listening port without a key and simply waits; it never sees a wrong key. A daemon that fails
 * to listen has written no key, so it cannot spoil a running daemon's key either. The process record
 * (onListening) follows the same order, so it never names a daemon that failed to start.
 */
export async function startDaemon(options: DaemonOptions): Promise<RunningDaemon> {
  ensureHome(options.home);
  if (options.port !== 0 && (await portListening(options.port))) {
    throw new Error(`Something already listens on ${LOOPBACK}:${options.port}, so this daemon does not start.`);
  }
  removeKeyFile(options.home);

  const key = generateKey();
  let stopping: Promise<void> | undefined;
  const server = createDaemonServer({
    key,
    board: options.board,
    webRoot: options.webRoot,
    onStopRequest: () => {
      void stop().then(() => options.onStopped?.());
    },
  });

  function stop(): Promise<void> {
    stopping ??= new Promise((resolve) => {
      removeOwnKeyFile(options.home, key);
      server.close(() => resolve());
      server.closeAllConnections();
    });
    return stopping;
  }

  const port = await listen(server, options.port);
  try {
    options.onListening?.(port);
  } catch (error) {
    await stop();
    throw new Error(`Could not record the daemon's process in ${options.home}: ${(error as Error).message}`);
  }
  try {
    writeKeyFile(options.home, key);
  } catch (error) {
    await stop();
    throw new Error(`Could not write the key file in ${options.home}: ${(error as Error).message}`);
  }
  return { port, key, stop };
}
