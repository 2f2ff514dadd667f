// Turns the daemon's TypeScript sources (src/*.ts) into plain modules (OUT/*.mjs) for installs, where
// Node.js should not need to strip types at every start. Only erasable syntax is used, so stripping the
// types and pointing local imports at the .mjs files is the whole job.
//
//   node build.mjs OUT_DIR
import fs from "node:fs";
import module from "node:module";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

// stripTypeScriptTypes reports itself as experimental; the build output should carry only real news.
process.removeAllListeners("warning");

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.join(here, "src");

/** Rewrites relative import and export specifiers that end in ".ts" to ".mjs". */
export function rewriteImports(code) {
  return code.replace(
    /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(["'])(\.{1,2}\/[^"'\n]*?)\.ts\2/g,
    (_match, lead, quote, stem) => `${lead}${quote}${stem}.mjs${quote}`,
  );
}

export function buildFile(source) {
  const stripped = module.stripTypeScriptTypes(source, { mode: "strip" });
  return rewriteImports(stripped);
}

function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error("Usage: node build.mjs OUT_DIR");
    process.exit(2);
  }
  fs.mkdirSync(outDir, { recursive: true });
  const sources = fs.readdirSync(sourceDir).filter((name) => name.endsWith(".ts")).sort();
  const wanted = new Set(sources.map((name) => name.replace(/\.ts$/, ".mjs")));
  // Drop modules whose source is gone, so an install never carries a stale file.
  for (const name of fs.readdirSync(outDir)) {
    if (name.endsWith(".mjs") && !wanted.has(name)) fs.rmSync(path.join(outDir, name));
  }
  for (const name of sources) {
    const code = buildFile(fs.readFileSync(path.join(sourceDir, name), "utf8"));
    const target = path.join(outDir, name.replace(/\.ts$/, ".mjs"));
    const temp = `${target}.tmp`;
    fs.writeFileSync(temp, code, { mode: 0o644 });
    fs.renameSync(temp, target);
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
