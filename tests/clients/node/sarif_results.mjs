// Usage: node sarif_results.mjs VALIDATION.sarif LOG.sarif
// First the multitool's findings on LOG, one per line:
//   checked N results
//   LEVEL RULE MESSAGE-ID ARGUMENTS...
// errors and warnings only; its notes are advice a build log cannot follow
// (snippets, context regions, version control details, message ids). N counts
// the results it looked at, by the SARIF2002 note it gives each one with a
// message text: the multitool silently checks nothing of a log with a URI it
// cannot take (file:///a:1%3A2%3Ab.c), and that must not pass for clean.
// Then what LOG itself says, as a reader resolves it:
//   result LEVEL RULE FILE:LINE:COLUMN TEXT     (- for what is left out)
//   invocation executionSuccessful=BOOL
//   notification LEVEL TEXT
//   base ID URI                                 (each of the run's originalUriBaseIds)
// FILE is the artifact URI resolved by the WHATWG URL parser against its
// uriBaseId's URI, where the run gives one, else against the checkout's root,
// as code scanning resolves a relative reference, then percent-decoded: a path
// under that base, or the whole file: URI.
import { readFileSync } from 'node:fs';

const read = (path) => JSON.parse(readFileSync(path, 'utf8').replace(/^\uFEFF/, ''));

for (const run of read(process.argv[2]).runs) {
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

const checkout = 'file:///checkout/';
function file(uri, root) {
  let url;
  try { url = new URL(uri, root); } catch { return `(not a URI reference: ${uri})`; }
  const href = decodeURIComponent(url.href);
  return href.startsWith(root) ? href.slice(root.length) : href;
}
const ctrl = (s) => s.replace(/[\x00-\x1f\x7f]/g, (c) => '^' + String.fromCharCode(c.charCodeAt(0) ^ 64));

for (const run of read(process.argv[3]).runs) {
  const bases = run.originalUriBaseIds ?? {};
  for (const [id, base] of Object.entries(bases)) process.stdout.write(`base ${id} ${base.uri}\n`);
  for (const r of run.results ?? []) {
    const where = (r.locations ?? []).map((l) => {
      const p = l.physicalLocation ?? {};
      const region = p.region ?? {};
      const id = p.artifactLocation?.uriBaseId;
      if (id !== undefined && !bases[id]?.uri) return `(uriBaseId ${id} is not in originalUriBaseIds)`;
      const root = id === undefined ? checkout : bases[id].uri;
      return `${file(p.artifactLocation?.uri ?? '', root)}:${region.startLine ?? '-'}:${region.startColumn ?? '-'}`;
    });
    process.stdout.write(`result ${r.level} ${r.ruleId} ${where.join(',') || '(no location)'} ${ctrl(r.message?.text ?? '')}\n`);
  }
  for (const inv of run.invocations ?? []) {
    process.stdout.write(`invocation executionSuccessful=${inv.executionSuccessful}\n`);
    for (const n of inv.toolExecutionNotifications ?? []) {
      process.stdout.write(`notification ${n.level} ${ctrl(n.message?.text ?? '')}\n`);
    }
  }
}
