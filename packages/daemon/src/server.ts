// The daemon's HTTP surface on 127.0.0.1: the page at "/", and a small JSON API that only answers
// callers holding the key (the app's board poll, the page, and the stop script).
import http from "node:http";
import type { Board } from "./board.ts";
import { keysMatch } from "./key_file.ts";
import { sendText, serveStatic } from "./static_files.ts";

export interface ServerOptions {
  key: string;
  board: Board;
  webRoot: string;
  /** Called once the answer to a stop request has been sent. */
  onStopRequest: () => void;
}

const MAX_BODY_BYTES = 64 * 1024;
const MAX_ANSWER_LENGTH = 4000;

class HttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

/**
 * Only names that mean this machine may reach the daemon. A web page whose own host name resolves to
 * 127.0.0.1 (DNS rebinding) sends its own name here and is turned away.
 */
export function hostAllowed(host: string | undefined, port: number): boolean {
  if (host === undefined) return false;
  const lower = host.toLowerCase();
  const names = ["127.0.0.1", "localhost"];
  return names.some((name) => lower === `${name}:${port}` || (port === 80 && lower === name));
}

/** A browser names the calling page's origin; only the daemon's own page may post to it. */
export function originAllowed(origin: string | undefined, port: number): boolean {
  if (origin === undefined) return true;
  return origin === `http://127.0.0.1:${port}` || origin === `http://localhost:${port}`;
}

function sendJson(res: http.ServerResponse, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    "content-type": "application/json; charset=utf-8",
    "content-length": Buffer.byteLength(body),
    "cache-control": "no-store",
  });
  res.end(body);
}

function readBody(req: http.IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        // Drain the rest without keeping it; the answer says why.
        chunks.length = 0;
        reject(new HttpError(413, "The request body is too large."));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

async function readAnswer(req: http.IncomingMessage): Promise<string> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(await readBody(req));
  } catch (error) {
    if (error instanceof HttpError) throw error;
    throw new HttpError(400, "The body must be JSON.");
  }
  const answer = (parsed as { answer?: unknown } | null)?.answer;
  if (typeof answer !== "string" || answer.trim() === "") {
    throw new HttpError(400, 'The body must hold a non-empty text "answer".');
  }
  if (answer.length > MAX_ANSWER_LENGTH) throw new HttpError(400, "The answer is too long.");
  return answer;
}

function requireMethod(req: http.IncomingMessage, method: string): void {
  if (req.method !== method) throw new HttpError(405, `Use ${method} here.`);
}

async function handleApi(
  req: http.IncomingMessage,
  res: http.ServerResponse,
  pathname: string,
  options: ServerOptions,
): Promise<void> {
  const presented = req.headers["x-quorvane-key"];
  if (!keysMatch(typeof presented === "string" ? presented : undefined, options.key)) {
    throw new HttpError(401, "A valid x-quorvane-key header is required.");
  }
  if (pathname === "/api/board") {
    requireMethod(req, "GET");
    sendJson(res, 200, options.board.snapshot());
    return;
  }
  if (pathname === "/api/stop") {
    requireMethod(req, "POST");
    res.once("finish", options.onStopRequest);
    sendJson(res, 200, { stopping: true });
    return;
  }
  const answerRoute = /^\/api\/asks\/([^/]+)\/answer$/.exec(pathname);
  if (answerRoute) {
    requireMethod(req, "POST");
    let askId: string;
    try {
      askId = decodeURIComponent(answerRoute[1]);
    } catch {
      throw new HttpError(400, "The ask id is not readable.");
    }
    const answer = await readAnswer(req);
    if (!options.board.answer(askId, answer)) throw new HttpError(404, "There is no open ask with that id.");
    sendJson(res, 200, { ok: true });
    return;
  }
  throw new HttpError(404, "There is no such API route.");
}

export function createDaemonServer(options: ServerOptions): http.Server {
  const server = http.createServer(async (req, res) => {
    // Headers common to every answer: no sniffing, and the page is never framed by another site.
    res.setHeader("x-content-type-options", "nosniff");
    res.setHeader("x-frame-options", "DENY");
    res.setHeader("referrer-policy", "no-referrer");
    const address = server.address();
    const port = typeof address === "object" && address ? address.port : 0;
    try {
      if (!hostAllowed(req.headers.host, port)) throw new HttpError(403, "This host name is not served here.");
      const target = req.url ?? "";
      if (!target.startsWith("/")) throw new HttpError(400, "Bad request target.");
      const pathname = target.split(/[?#]/, 1)[0];
      if (pathname === "/api" || pathname.startsWith("/api/")) {
        if (req.method !== "GET" && req.method !== "HEAD" && !originAllowed(req.headers.origin, port)) {
          throw new HttpError(403, "Requests from other sites are refused.");
        }
        await handleApi(req, res, pathname, options);
      } else {
        await serveStatic(req, res, options.webRoot, pathname);
      }
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (error instanceof HttpError) {
        if (error.status === 405) res.setHeader("allow", "GET, POST");
        if (req.url?.startsWith("/api")) sendJson(res, error.status, { error: error.message });
        else sendText(res, error.status, error.message);
        return;
      }
      sendJson(res, 500, { error: "The daemon failed to answer." });
      console.error(`Request ${req.method} ${req.url} failed:`, error);
    }
  });
  // Keep-alive connections from the page must not hold a stopping daemon open for long.
  server.keepAliveTimeout = 2000;
  return server;
}
