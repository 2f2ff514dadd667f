// Where the daemon's files sit relative to its scripts. A checkout has packages/daemon/src/*.ts beside
// packages/daemon/web and speech; an install has daemon/*.mjs beside web and speech. Either way the
// page and the phrases are one level up from the scripts' folder.
import path from "node:path";
import { fileURLToPath } from "node:url";

const scriptFile = fileURLToPath(import.meta.url);
export const scriptDir = path.dirname(scriptFile);
export const webDir = path.join(path.dirname(scriptDir), "web");
export const speechDir = path.join(path.dirname(scriptDir), "speech");

/** The daemon's other script of that name, in this folder and with this file's extension. */
export function siblingScript(name: string): string {
  return path.join(scriptDir, name + path.extname(scriptFile));
}
