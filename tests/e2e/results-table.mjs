// Renders the outcomes that the end-to-end runs left (E2E_RESULTS, one file
// per server) as the table of docs/web-servers.md:
//   node tests/e2e/results-table.mjs [build/native/e2e-results]
// A cell is "ok" when every check of its column passed, else the first
// failure. The table says which run it comes from.
import fs from 'node:fs';
import path from 'node:path';

const folder = process.argv[2] ?? 'build/native/e2e-results';
const order = ['lighttpd', 'busybox', 'mini_httpd', 'apache-cgid', 'apache-cgi', 'nginx',
               'civetweb'];

// Columns: the behaviour, and the checks of servers.test.mjs that show it.
const columns = [
  ['Whole download: stated length, identical bytes, clean-up, flag',
   /^sends (a .* export as an attachment|these bytes on the wire)|^relays names/],
  ['HEAD changes nothing', /^answers HEAD/],
  ['Slow reader (2 MB/s): held, spooled after 6 s', /^streams a large export/],
  ['Cancelled download: export.cgi ends, cleans up, logs', /^cleans up after a browser/],
  ['export.cgi killed mid-stream: curl sees it incomplete', /^lets curl see a download/],
  ['Nothing published, file gone, directory, unreadable: no complete-looking download',
   /^gives no complete-looking|^answers as observed when/],
  ['Run as another user: file sent, nothing deleted or reset', /^run as another user/],
];

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

const runs = order
  .map((server) => path.join(folder, `${server}.json`))
  .filter((file) => fs.existsSync(file))
  .map((file) => JSON.parse(fs.readFileSync(file, 'utf8')));
if (runs.length === 0) {
  console.error(`no results in ${folder}: run the e2e tests first`);
  process.exit(1);
}

const lines = [
  `| Server | Settings | ${columns.map(([title]) => title).join(' | ')} |`,
  `|${'---|'.repeat(columns.length + 2)}`,
];
for (const run of runs) {
  const user = run.deviceUser === 'root' ? ''
                                          : `CGI as the device's user (here \`${run.deviceUser}\`)`;
  const settings = [run.snippet ? `\`${run.snippet}\`` : 'none', user].filter(Boolean).join('; ');
  const cells = columns.map(([, pattern]) => {
    const checks = run.outcomes.filter((outcome) => pattern.test(outcome.name));
    if (checks.length === 0) return 'not run';
    const failed = checks.find((outcome) => !outcome.passed);
    let cell = failed ? `**fails**: ${failed.error.replace(/\|/g, '\\|')}` : 'ok';
    if (!failed && pattern.source.includes('streams') && run.figures.heldBytes !== undefined) {
      cell += ` (${mib(run.figures.heldBytes)} held, ${mib(run.figures.spooledBytes)} spooled)`;
    }
    return cell;
  });
  const version = run.version.replace(/^(Server version|nginx version): /, '')
    .replace(/ - a light and fast webserver$| multi-call binary\.$/, '');
  const module = { 'apache-cgid': ', mod_cgid (event)', 'apache-cgi': ', mod_cgi (prefork)',
                   nginx: ' + fcgiwrap' }[run.server] ?? '';
  lines.push(`| ${version}${module} | ${settings} | ${cells.join(' | ')} |`);
}
const finished = runs.map((run) => run.finished).sort();
lines.push('');
lines.push(`Run from ${finished[0]} to ${finished[finished.length - 1]}, ` +
           '`scripts/sandbox ctest --preset native -L e2e`, then ' +
           '`node tests/e2e/results-table.mjs`.');
console.log(lines.join('\n'));
