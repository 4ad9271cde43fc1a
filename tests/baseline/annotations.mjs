// Compares our github lines with what @actions/core writes: first, for each
// expected finding, warning() or error() with its text and its file, line and
// column 1; then, for each line left, notice() with the text that line carries.
// Usage: node annotations.mjs CORE_JS EXPECTED.json OURS.txt
// Prints one line per line of OURS: "same", "differs: OURS | core wrote: CORE",
// or "notice TEXT" where core writes that notice the same.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const core = await import(pathToFileURL(process.argv[2]));
const expected = JSON.parse(readFileSync(process.argv[3], 'utf8'));
const ours = readFileSync(process.argv[4], 'utf8').split('\n');
if (ours.at(-1) === '') ours.pop();

function written(call) {
  const chunks = [];
  const write = process.stdout.write;
  process.stdout.write = (chunk) => { chunks.push(String(chunk)); return true; };
  try { call(); } finally { process.stdout.write = write; }
  return chunks.join('').replace(/\n$/, '');
}
const command = { warning: core.warning, error: core.error, fatal: core.error };
const say = (line) => process.stdout.write(line + '\n');
ours.forEach((our, i) => {
  const e = expected[i];
  if (e) {
    const theirs = written(() => command[e.severity](e.text, { file: e.file, startLine: e.line, startColumn: 1 }));
    say(our === theirs ? 'same' : `differs: ${our} | core wrote: ${theirs}`);
    return;
  }
  const m = /^::notice::(.*)$/.exec(our);
  if (!m) { say(`not a notice: ${our}`); return; }
  const text = m[1].replace(/%0D/g, '\r').replace(/%0A/g, '\n').replace(/%25/g, '%');
  const theirs = written(() => core.notice(text));
  say(our === theirs ? `notice ${text}` : `differs: ${our} | core wrote: ${theirs}`);
});
