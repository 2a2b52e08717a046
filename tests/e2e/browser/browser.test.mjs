// Debian's browsers click the export link on a device page and save what
// export.cgi sends: node browser.test.mjs chromium|firefox. Chromium (driven
// by playwright-core) through lighttpd, busybox httpd and Apache (mod_cgid,
// with deploy/apache-export-cgi.conf); Firefox (firefox-esr, driven by
// puppeteer-core over WebDriver BiDi) through lighttpd and Apache set up from
// their snippets, with compression switched on for the whole server: a
// compressed download that was cut short is one Firefox keeps as complete.
// No browser is downloaded: the tests use Debian's (engines.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import * as h from '../harness.mjs';
import { framings, startCutShortServer } from './cut-short-server.mjs';
import { engines } from './engines.mjs';

h.requireSandbox();

const engine = engines[process.argv[2]];
if (!engine) {
  console.error(`usage: node browser.test.mjs ${Object.keys(engines).join('|')}`);
  process.exit(2);
}

// The page of device 7: its address is the Referer of the click.
const pagePath = '/devices_/7/index.html';

function writeDevicePage(root) {
  const folder = path.join(root.www, path.dirname(pagePath));
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(root.www, pagePath),
                   '<!doctype html>\n<meta charset="utf-8">\n<title>Device 7</title>\n' +
                   '<a id="export" href="/cgi-bin/export.cgi">Download the export</a>\n');
}

// The published name and the name each browser saves it under.
const names = [
  { published: 'report.dat', chromium: 'report.dat', firefox: 'report.dat' },
  { published: 'my export.bin', chromium: 'my export.bin', firefox: 'my export.bin' },
  { published: 'Überblick.csv', chromium: 'Überblick.csv', firefox: 'Überblick.csv' },
  // The header holds the name between quotes without escaping. Chromium
  // keeps all that stands between the outer quotes and turns the quotes
  // inside, which it never puts into a file name, into "_". Firefox ends the
  // name at the second quote and drops the blank before it; an empty name
  // it replaces by the last part of the link's path.
  { published: 'say "hi".txt', chromium: 'say _hi_.txt', firefox: 'say' },
  { published: '"quoted".bin', chromium: '_quoted_.bin', firefox: 'export.cgi' },
  // The CGI sends the headers alone and logs the copy as failed.
  { published: 'empty.dat', chromium: 'empty.dat', firefox: 'empty.dat', size: 0 },
];

// What the browser shows when the CGI writes nothing, and how often the
// request reached the CGI.
const failures = {
  // lighttpd's 500 answer is an ordinary page: the browser leaves the device
  // page and shows it.
  lighttpd: {
    async check(page, origin) {
      const shown = await page.clickExportToPage(`${origin}/cgi-bin/export.cgi`);
      assert.deepEqual(shown, { status: 500, title: '500 Internal Server Error' });
    },
    repeats: false,
  },
  // busybox closes without a reply: Chromium shows its own error page.
  busybox: {
    async check({ raw: page }) {
      const [request] = await Promise.all([
        page.waitForEvent('requestfailed', { timeout: 15000 }),
        page.click('#export', { timeout: 10000 }),
      ]);
      assert.equal(request.failure()?.errorText, 'net::ERR_EMPTY_RESPONSE');
      await page.waitForURL('chrome-error://chromewebdata/', { timeout: 10000 });
      const text = await page.textContent('body', { timeout: 10000 });
      assert.match(text, /didn.t send any data/);
      assert.match(text, /ERR_EMPTY_RESPONSE/);
    },
    // Chromium sends a request that got an empty reply again, and reloads
    // its error page after a while: each of those runs the CGI once more, a
    // number that depends on timing.
    repeats: true,
  },
};
// Apache's 500 answer is an ordinary page too, with the same title.
failures.apache = failures.lighttpd;

// What each engine makes of a download a server cut short, by how the
// response was framed, and the requests it sends for it: the first, then
// those it sends by itself (Chromium resumes on its own) or on Retry in its
// downloads list (Firefox). As observed; the table of docs/web-servers.md is
// rendered from the results (results-table.mjs).
// None of the responses carries a validator (ETag, Last-Modified), as none of
// export.cgi's does through any of the servers: neither browser asks for the
// rest with a Range, each starts over. Chromium does so by itself: five
// times after a cut that the stated length shows, once after a compressed
// body cut short, never after a chunked one.
const partial = 'NS_ERROR_NET_PARTIAL_TRANSFER';
const cutShortFacts = {
  chromium: {
    length: { verdict: 'canceled', requests: Array(6).fill('GET') },
    'length, ranges': { verdict: 'canceled', requests: Array(6).fill('GET') },
    chunked: { verdict: 'canceled', requests: ['GET'] },
    'no length': { verdict: 'saved as complete', requests: ['GET'] },
    'gzip, length': { verdict: 'canceled', requests: ['GET', 'GET'] },
  },
  firefox: {
    length: { verdict: `${partial}; after Retry: ${partial}`, requests: ['GET', 'GET'] },
    'length, ranges': { verdict: `${partial}; after Retry: ${partial}`, requests: ['GET', 'GET'] },
    chunked: { verdict: `${partial}; after Retry: ${partial}`, requests: ['GET', 'GET'] },
    'no length': { verdict: 'saved as complete', requests: ['GET'] },
    'gzip, length': { verdict: 'saved as complete', requests: ['GET'] },
  },
};

// A request as the table shows it: the method, and the range it asks for
// with the position it resumes at left out.
const requestSummary = ({ method, range, ifRange }) =>
  [method, range && `Range: ${range.replace(/\d+/, 'N')}`, ifRange && `If-Range: ${ifRange}`]
    .filter(Boolean).join(', ');

function writeFacts(facts, version) {
  const folder = process.env.E2E_RESULTS;
  if (!folder || facts.length === 0) return;
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `browser-${engine.name}.json`), `${JSON.stringify({
    engine: engine.name, version, finished: new Date().toISOString(), facts,
  }, null, 2)}\n`);
}

const starts = { lighttpd: h.startLighttpd, busybox: h.startBusybox, apache: h.startApache };
// Where each engine clicks, and with which server settings.
const plans = {
  chromium: [{ kind: 'lighttpd' }, { kind: 'busybox' }, { kind: 'apache' }],
  firefox: [{ kind: 'lighttpd', compress: true }, { kind: 'apache', compress: true }],
};

describe(`${engine.name} saving the export`, { timeout: 200000 }, () => {
  let root;
  let session;

  before(async () => {
    root = h.makeWebRoot();
    writeDevicePage(root);
    session = await engine.launch(root.top);
  });
  after(async () => {
    await session?.close();
    root?.remove();
  });

  for (const { kind, compress = false } of plans[engine.name]) {
    const setUp = compress ? `${kind}, compression on for every type` : kind;
    describe(`through ${setUp}`, () => {
      let running;
      let page;

      before(async () => {
        // Apache runs no CGI as root: the device's processes run as an
        // ordinary user, and Apache as that user (docs/web-servers.md).
        if (kind === 'apache') h.useDeviceUser('daemon');
        running = await starts[kind](root, { compress });
      });
      after(async () => {
        await page?.close();
        page = undefined;
        await running?.stop();
        if (kind === 'apache') h.useDeviceUser('root');
      });
      beforeEach(async () => {
        h.resetDevice();
        h.deviceFlag(7, 1);
        await page?.close();
        page = await session.newPage(running.origin + pagePath);
      });

      for (const { published, [engine.name]: saved, size = 200000 } of names) {
        it(`saves ${published} (${size} bytes) as ${saved} with identical bytes`, async () => {
          const bytes = h.randomBytes(size);
          const file = h.publishExport(published, bytes);

          const download = await page.clickExport();
          const failure = await h.within(20000, download.failure(), 'download');
          const savedPath = await download.path();

          assert.equal(failure, null);
          assert.equal(download.savedName(savedPath), saved);
          assert.equal(h.sha256(fs.readFileSync(savedPath)), h.sha256(bytes));
          assert.equal(h.deviceFlag(7), 0, "the browser's Referer names device 7");
          h.expectDownloadCleanedUp(file, size);
        });
      }

      // The stated length lets the browser tell a body cut short from a
      // whole file. Chromium resumes an interrupted download by itself, a few
      // times, with a new request: here export.cgi dies midway every time.
      it('shows a download whose export.cgi was killed midway as failed', async () => {
        const size = 1 << 30;
        const file = h.publishSparseExport('report.dat', size);
        let kills = 0;
        let settled = false;
        const killer = (async () => {
          while (!settled) {
            try {
              await h.killCgiMidway(root, file, 1 << 20, 500);
              ++kills;
            } catch {}
          }
        })();

        try {
          const download = await page.clickExport();
          const failure = await h.within(60000, download.failure(), 'end of the download');

          console.log(`# ${engine.name} through ${setUp}: the download, cut off ${kills} ` +
                      `time(s), reported as "${failure}"`);
          assert.notEqual(failure, null);
          assert.ok(kills >= 1);
          assert.equal(download.suggestedFilename(), 'report.dat');
          // Nothing the browser kept holds the whole export.
          for (const kept of session.keptFiles()) {
            assert.ok(kept.size < size, `${kept.name}: ${kept.size} bytes`);
          }
        } finally {
          settled = true;
          await killer;
        }
      });

      it('shows what the server makes of an empty response, and saves nothing', async () => {
        h.publishNothing();

        await failures[kind].check(page, running.origin);

        assert.equal(page.downloads(), 0);
        assert.equal(h.deviceFlag(7), 0);
        // Leave the error page before it reloads itself.
        await page.goto('about:blank');
        const messages = h.debugMessages();
        const oneRun = [
          '@Ombrix::getOutputDescFileName() get it is empty!',
          '@Ombrix::main() get Output FileName ERROR!',
        ];
        const runs = messages.length / 2;
        assert.ok(Number.isInteger(runs) && runs >= 1, messages.join('\n'));
        assert.deepEqual(messages, Array(runs).fill(oneRun).flat());
        if (!failures[kind].repeats) assert.equal(runs, 1);
        console.log(`# ${kind}: the CGI ran ${runs} time(s) for one click`);
        assert.deepEqual(session.keptFiles(), []);
      });
    });
  }

  describe('a download that a server cut short', () => {
    let cutShort;
    const facts = [];

    before(async () => {
      cutShort = await startCutShortServer();
    });
    after(async () => {
      writeFacts(facts, session?.version);
      await cutShort?.stop();
    });

    for (const framing of Object.keys(framings)) {
      it(`${framing}: reports it as observed and resumes it as observed`, async () => {
        const page = await session.newPage(cutShort.pageUrl(framing));
        try {
          const download = await page.clickExport();
          let failure = await h.within(60000, download.failure(), 'end of the download');
          let verdict = failure ?? 'saved as complete';
          const kept = session.keptFiles();
          const sizes = kept.map(({ size }) => `${size} of ${cutShort.size} bytes`).join(', ');
          // Chromium's own resumptions have come by now; Firefox resumes
          // only on Retry.
          // Where the requests on Retry begin, if there was one.
          let retried = null;
          if (session.retry && failure !== null) {
            retried = cutShort.requests(framing).length;
            await session.retry(cutShort.downloadUrl(framing));
            failure = await download.failure();
            verdict += `; after Retry: ${failure ?? 'saved as complete'}`;
          }
          const requests = cutShort.requests(framing).map(requestSummary);
          const outcome = verdict.startsWith('saved') ? `**${verdict}**: ${sizes}`
                                                      : `failed: ${verdict}`;
          facts.push({ framing, outcome, requests, retried });
          console.log(`# ${engine.name}, ${framing}: ${outcome}; ` +
                      `requests: ${requests.join(' | ')}`);
          assert.deepEqual({ verdict, requests }, cutShortFacts[engine.name][framing]);
          // What a browser keeps as complete is the part before the cut.
          if (verdict === 'saved as complete') {
            assert.equal(kept.length, 1);
            assert.ok(kept[0].size < cutShort.size, sizes);
          }
        } finally {
          await page.close();
        }
      });
    }
  });
});
