// Serves the page's files from the web folder, and nothing outside it.
import fs from "node:fs";
import path from "node:path";
import type http from "node:http";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
};

export function contentType(file: string): string {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
}

/**
 * Maps a request path onto a file under root, or undefined when the path may not be served:
 * undecodable, holding a NUL or a backslash, or with a "." / ".." / hidden segment.
 */
export function resolveWebPath(root: string, pathname: string): string | undefined {
  let decoded: string;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return undefined;
  }
  if (!decoded.startsWith("/") || decoded.includes("\0") || decoded.includes("\\")) return undefined;
  const segments = decoded.split("/").filter((segment) => segment !== "");
  if (segments.some((segment) => segment.startsWith("."))) return undefined;
  if (decoded.endsWith("/")) segments.push("index.html");
  return path.join(root, ...segments);
}

function isInside(folder: string, file: string): boolean {
  return file.startsWith(folder + path.sep);
}

export function sendText(res: http.ServerResponse, status: number, text: string): void {
  res.writeHead(status, { "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" });
  res.end(text + "\n");
}

export async function serveStatic(
  req: http.IncomingMessage,
  res: http.ServerResponse,
  root: string,
  pathname: string,
): Promise<void> {
  if (req.method !== "GET" && req.method !== "HEAD") {
    res.setHeader("allow", "GET, HEAD");
    sendText(res, 405, "Method not allowed");
    return;
  }
  const file = resolveWebPath(root, pathname);
  if (file === undefined) {
    sendText(res, 404, "Not found");
    return;
  }
  let body: Buffer;
  try {
    // Resolve links too: a link inside web/ must not lead out of it.
    const [realRoot, realFile] = await Promise.all([fs.promises.realpath(root), fs.promises.realpath(file)]);
    const stat = await fs.promises.stat(realFile);
    if (!isInside(realRoot, realFile) || !stat.isFile()) throw new Error("not a page file");
    body = await fs.promises.readFile(realFile);
  } catch {
    sendText(res, 404, "Not found");
    return;
  }
  res.writeHead(200, {
    "content-type": contentType(file),
    "content-length": body.length,
    "cache-control": "no-cache",
  });
  res.end(req.method === "HEAD" ? undefined : body);
}
