// What VS Code's $gcc problem matcher makes of each line of FILE. The pattern is
// the one the C/C++ extension (ms-vscode.cpptools, Extension/package.json)
// contributes as "gcc": file 1, line 2, column 3, severity 4, message 5. VS Code
// decodes the task's output as UTF-8 and matches each line on its own.
// Prints: LINE => FILE|LINE|COLUMN|SEVERITY|MESSAGE, or LINE => - (no problem).
import { readFileSync } from 'node:fs';
import { lines, visible } from './visible.mjs';

const gcc = new RegExp('^(.*?):(\\d+):(\\d*):?\\s+(?:fatal\\s+)?(warning|error):\\s+(.*)$');

for (const bytes of lines(readFileSync(process.argv[2]))) {
  const line = new TextDecoder('utf-8').decode(bytes);
  const m = gcc.exec(line);
  const reading = m ? [m[1], m[2], m[3], m[4], m[5]].map((s) => visible(Buffer.from(s))).join('|') : '-';
  process.stdout.write(`${visible(bytes)} => ${reading}\n`);
}
