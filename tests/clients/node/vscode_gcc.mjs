// What VS Code's $gcc problem matcher makes of each line of FILE. The pattern is
// the one the C/C++ extension (ms-vscode.cpptools, Extension/package.json)
// contributes as "gcc": file 1, line 2, column 3, severity 4, message 5. VS Code
// decodes a task's output as UTF-8 (ill-formed bytes become U+FFFD) and, as its
// LineDecoder does, ends a line at every CR or LF (a run of them ends one line).
// As its problem matcher does, VS Code trims blanks (spaces only) off the file,
// severity and message it matched, and makes no problem where the file or the
// message is then empty.
// Prints: LINE => FILE|LINE|COLUMN|SEVERITY|MESSAGE, or LINE => - (no problem);
// control characters shown as ^X.
import { readFileSync } from 'node:fs';

const gcc = new RegExp('^(.*?):(\\d+):(\\d*):?\\s+(?:fatal\\s+)?(warning|error):\\s+(.*)$');
const trimmed = (s) => s.replace(/^ +| +$/g, '');
const visible = (s) => s.replace(/[\x00-\x1f\x7f]/g, (c) => '^' + String.fromCharCode(c.charCodeAt(0) ^ 64));

const text = new TextDecoder('utf-8').decode(readFileSync(process.argv[2]));
const lines = text.split(/[\r\n]+/);
if (lines.at(-1) === '') lines.pop();
for (const line of lines) {
  const m = gcc.exec(line);
  const [file, number, column, severity, message] = m ? m.slice(1, 6) : [];
  const problem = m && trimmed(file) !== '' && trimmed(message) !== '';
  const reading = problem
    ? [trimmed(file), number, column, trimmed(severity), trimmed(message)].map(visible).join('|')
    : '-';
  process.stdout.write(`${visible(line)} => ${reading}\n`);
}
