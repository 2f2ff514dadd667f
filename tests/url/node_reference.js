// Reads a JSON array of {input, base} from standard input and writes, for each, what Node's built-in
// WHATWG URL class makes of it: {failure: true} or the href, origin and component getters.
'use strict';

const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => {
  const cases = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const results = cases.map(({ input, base }) => {
    let url;
    try {
      url = base === null ? new URL(input) : new URL(input, base);
    } catch {
      return { failure: true };
    }
    const result = {};
    for (const key of ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
      'pathname', 'search', 'hash']) {
      result[key] = url[key];
    }
    return result;
  });
  process.stdout.write(JSON.stringify(results));
});
