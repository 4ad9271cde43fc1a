// The multitool's findings from its output log, one per line:
//   LEVEL RULE MESSAGE-ID ARGUMENTS...
// errors and warnings only; its notes are advice a build log cannot follow
// (snippets, context regions, version control details, message ids). The first
// line counts the results it looked at, by the SARIF2002 note it gives each one
// with a message text: the multitool silently checks nothing of a log with a
// URI it cannot take (file:///a:1%3A2%3Ab.c), and that must not pass for clean.
import { readFileSync } from 'node:fs';

const log = JSON.parse(readFileSync(process.argv[2], 'utf8').replace(/^\uFEFF/, ''));
for (const run of log.runs) {
  const checked = (run.results ?? []).filter((r) => r.ruleId === 'SARIF2002').length;
  process.stdout.write(`checked ${checked} results\n`);
  for (const r of run.results ?? []) {
    const level = r.level ?? 'warning';
    if (level === 'note' || level === 'none') continue;
    const text = r.message.id ? [r.message.id, ...(r.message.arguments ?? [])].join(' ') : r.message.text;
    process.stdout.write(`${level} ${r.ruleId} ${text}\n`);
  }
  for (const inv of run.invocations ?? []) {
    for (const n of [...(inv.toolExecutionNotifications ?? []), ...(inv.toolConfigurationNotifications ?? [])]) {
      if (n.level === 'note') continue;
      process.stdout.write(`${n.level ?? 'warning'} tool ${n.descriptor?.id ?? ''} ${n.message?.text ?? ''}\n`);
    }
    if (inv.executionSuccessful === false) process.stdout.write('error tool the validation did not complete\n');
  }
}
