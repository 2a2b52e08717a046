// Renders the outcomes that the end-to-end runs left (E2E_RESULTS, one file
// per server and one per browser) as the two tables of docs/web-servers.md:
//   node tests/e2e/results-table.mjs [build/native/e2e-results]
// Servers: a cell is "ok" when every check of its column passed, else the
// first failure. Browsers: what each made of a download cut short, framed
// each way, and the requests it sent for it. Each table says which run it
// comes from.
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
  ['Compression on for every type: export uncompressed, a cut-short download incomplete',
   /^keeps the export uncompressed/],
  ['export.cgi killed mid-stream: curl sees it incomplete', /^lets curl see a download/],
  ['Nothing published, file gone, directory, unreadable: no complete-looking download',
   /^gives no complete-looking|^answers as observed when/],
  ['Run as another user: file sent, nothing deleted or reset', /^run as another user/],
];

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

const readRuns = (names) => names
  .map((name) => path.join(folder, `${name}.json`))
  .filter((file) => fs.existsSync(file))
  .map((file) => JSON.parse(fs.readFileSync(file, 'utf8')));
const span = (runs) => {
  const finished = runs.map((run) => run.finished).sort();
  return `from ${finished[0]} to ${finished[finished.length - 1]}`;
};

function serverTable(runs) {
  const lines = [
    `| Server | Settings | ${columns.map(([title]) => title).join(' | ')} |`,
    `|${'---|'.repeat(columns.length + 2)}`,
  ];
  for (const run of runs) {
    const user = run.deviceUser === 'root'
      ? '' : `CGI as the device's user (here \`${run.deviceUser}\`)`;
    const settings = [run.snippet ? `\`${run.snippet}\`` : 'none', user].filter(Boolean).join('; ');
    const cells = columns.map(([, pattern]) => {
      const checks = run.outcomes.filter((outcome) => pattern.test(outcome.name));
      if (checks.length === 0) return 'not run';
      const failed = checks.find((outcome) => !outcome.passed);
      let cell = failed ? `**fails**: ${failed.error.replace(/\|/g, '\\|')}` : 'ok';
      if (!failed && pattern.source.includes('streams') && run.figures.heldBytes !== undefined) {
        cell += ` (${mib(run.figures.heldBytes)} held, ${mib(run.figures.spooledBytes)} spooled)`;
      }
      if (!failed && pattern.source.includes('uncompressed') && run.figures.controlEncoding) {
        const control = run.figures.controlEncoding;
        cell += ` (a static file: ${control === 'none' ? 'uncompressed' : control})`;
      }
      return cell;
    });
    const version = run.version.replace(/^(Server version|nginx version): /, '')
      .replace(/ - a light and fast webserver$| multi-call binary\.$/, '');
    const module = { 'apache-cgid': ', mod_cgid (event)', 'apache-cgi': ', mod_cgi (prefork)',
                     nginx: ' + fcgiwrap' }[run.server] ?? '';
    lines.push(`| ${version}${module} | ${settings} | ${cells.join(' | ')} |`);
  }
  lines.push('');
  lines.push(`Run ${span(runs)}, \`scripts/sandbox ctest --preset native -L e2e\`, then ` +
             '`node tests/e2e/results-table.mjs`.');
  return lines;
}

// Requests in a row, repeats of one as "GET ×5".
function repeated(requests) {
  const runs = [];
  for (const request of requests) {
    const last = runs[runs.length - 1];
    if (last?.request === request) ++last.count;
    else runs.push({ request, count: 1 });
  }
  return runs.map(({ request, count }) => (count > 1 ? `${request} ×${count}` : request))
    .join(', then ');
}

// Rows: how the response was framed; columns: the browsers.
function browserTable(runs) {
  const framings = [...new Set(runs.flatMap((run) => run.facts.map((fact) => fact.framing)))];
  const titles = {
    length: 'Content-Length stated, connection closed before its end',
    'length, ranges': 'the same with Accept-Ranges: bytes',
    chunked: 'chunked, connection closed before the last chunk',
    'no length': 'no length, no chunks: connection closed early',
    'gzip, length': 'gzip with its Content-Length stated, connection closed before its end',
  };
  const lines = [
    `| Download cut short | ${runs.map((run) => run.version.replace(/ built on .*/, ''))
      .join(' | ')} |`,
    `|${'---|'.repeat(runs.length + 1)}`,
  ];
  for (const framing of framings) {
    const cells = runs.map((run) => {
      const fact = run.facts.find((entry) => entry.framing === framing);
      if (!fact) return 'not run';
      const end = fact.retried ?? fact.requests.length;
      const sent = [`requests: ${fact.requests[0]}`];
      if (end > 1) sent.push(`then by itself ${repeated(fact.requests.slice(1, end))}`);
      if (fact.retried !== null) sent.push(`on Retry ${repeated(fact.requests.slice(end))}`);
      return `${fact.outcome}; ${sent.join(', ')}`;
    });
    lines.push(`| ${titles[framing] ?? framing} | ${cells.join(' | ')} |`);
  }
  lines.push('');
  lines.push(`Run ${span(runs)} by \`e2e_chromium\` and \`e2e_firefox\` ` +
             '(`scripts/sandbox ctest --preset native -L e2e`), then ' +
             '`node tests/e2e/results-table.mjs`.');
  return lines;
}

const serverRuns = readRuns(order);
const browserRuns = readRuns(['browser-chromium', 'browser-firefox']);
if (serverRuns.length + browserRuns.length === 0) {
  console.error(`no results in ${folder}: run the e2e tests first`);
  process.exit(1);
}
const tables = [];
if (serverRuns.length > 0) tables.push(serverTable(serverRuns).join('\n'));
if (browserRuns.length > 0) tables.push(browserTable(browserRuns).join('\n'));
console.log(tables.join('\n\n'));
