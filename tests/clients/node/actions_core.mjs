// Compares each of our github lines with what @actions/core writes for the same
// diagnostic: warning() or error() by its severity (error() for a fatal one:
// a workflow command knows no level above error), with the message
// and the properties of the JSON Lines form of the same stream (file, line as
// startLine, column as startColumn; none without a file), the file named by
// the path rule as codeclimate's report of the stream names it.
// Usage: node actions_core.mjs CORE_JS PROPERTIES.jsonl OURS.txt PATHS.json
// Prints, per diagnostic: OUR LINE => same | core wrote: CORE LINE
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { lines, visible } from './visible.mjs';

const core = await import(pathToFileURL(process.argv[2]));
const diagnostics = lines(readFileSync(process.argv[3])).map((l) => JSON.parse(l.toString('utf8')));
const ours = lines(readFileSync(process.argv[4]));
const paths = JSON.parse(readFileSync(process.argv[5], 'utf8')).map((issue) => issue.location.path);

function written(call) {
  const chunks = [];
  const write = process.stdout.write;
  process.stdout.write = (chunk) => { chunks.push(Buffer.from(chunk)); return true; };
  try { call(); } finally { process.stdout.write = write; }
  return Buffer.concat(chunks);
}

const command = { warning: core.warning, error: core.error, fatal: core.error };
const count = Math.max(diagnostics.length, ours.length);
for (let i = 0; i < count; ++i) {
  const d = diagnostics[i];
  const our = ours[i] ?? Buffer.alloc(0);
  if (!d) { process.stdout.write(`${visible(our)} => no such diagnostic in jsonl\n`); continue; }
  const properties = d.file === null ? undefined
    : { file: paths[i], startLine: d.line ?? undefined, startColumn: d.column ?? undefined };
  if (!Object.hasOwn(command, d.severity)) {
    process.stdout.write(`${visible(our)} => jsonl severity ${d.severity} is none of ${Object.keys(command).join(', ')}\n`);
    continue;
  }
  const theirs = written(() => command[d.severity](d.text, properties));
  const expected = theirs.subarray(0, theirs.length - 1);  // without os.EOL ("\n" here)
  process.stdout.write(`${visible(our)} => ${Buffer.compare(our, expected) === 0 ? 'same' : 'core wrote: ' + visible(expected)}\n`);
}
