// Debian's Chromium, driven by playwright-core, clicks the export link on a
// device page and saves what export.cgi sends through lighttpd, busybox httpd
// and Apache (mod_cgid, with deploy/apache-export-cgi.conf). No browser is
// downloaded: the test uses /usr/bin/chromium.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import * as h from '../harness.mjs';

h.requireSandbox();

const chromiumPath = '/usr/bin/chromium';
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.error(`playwright-core is missing (${error.message}); ` +
                'run "npm ci" in tests/e2e/browser, as scripts/test does');
  process.exit(1);
}
if (!fs.existsSync(chromiumPath)) {
  console.error(`${chromiumPath} is missing; scripts/test installs Debian's chromium`);
  process.exit(1);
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

function launch(root) {
  return chromium.launchPersistentContext(path.join(root.top, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    timeout: 60000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Clicks the page's export link as a user does. Returns the download it
// starts.
async function clickExport(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 15000 }),
    page.click('#export', { timeout: 10000 }),
  ]);
  return download;
}

// The published name and the name Chromium suggests for saving it.
const names = [
  { published: 'report.dat', saved: 'report.dat' },
  { published: 'my export.bin', saved: 'my export.bin' },
  { published: 'Überblick.csv', saved: 'Überblick.csv' },
  // The header holds the name between quotes without escaping. Chromium
  // keeps all that stands between the outer quotes and turns the quotes
  // inside, which it never puts into a file name, into "_".
  { published: 'say "hi".txt', saved: 'say _hi_.txt' },
  { published: '"quoted".bin', saved: '_quoted_.bin' },
  // The CGI sends the headers alone and logs the copy as failed.
  { published: 'empty.dat', saved: 'empty.dat', size: 0 },
];

// What the browser shows when the CGI writes nothing, and how often the
// request reached the CGI.
const failures = {
  // lighttpd's 500 answer is an ordinary page: the browser leaves the device
  // page and shows it.
  lighttpd: {
    async check(page, origin) {
      const [response] = await Promise.all([
        page.waitForResponse(`${origin}/cgi-bin/export.cgi`, { timeout: 15000 }),
        page.click('#export', { timeout: 10000 }),
      ]);
      assert.equal(response.status(), 500);
      await page.waitForLoadState('load', { timeout: 10000 });
      assert.equal(await page.title(), '500 Internal Server Error');
    },
    repeats: false,
  },
  // busybox closes without a reply: Chromium shows its own error page.
  busybox: {
    async check(page) {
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

const servers = { lighttpd: h.startLighttpd, busybox: h.startBusybox, apache: h.startApache };

describe('Chromium saving the export', { timeout: 200000 }, () => {
  let root;
  let context;

  before(async () => {
    root = h.makeWebRoot();
    writeDevicePage(root);
    context = await launch(root);
  });
  after(async () => {
    await context?.close();
    root?.remove();
  });

  for (const kind of ['lighttpd', 'busybox', 'apache']) {
    describe(`through ${kind}`, () => {
      let running;
      let page;

      before(async () => {
        // Apache runs no CGI as root: the device's processes run as an
        // ordinary user, and Apache as that user (docs/web-servers.md).
        if (kind === 'apache') h.useDeviceUser('daemon');
        running = await servers[kind](root);
      });
      after(async () => {
        await running?.stop();
        if (kind === 'apache') h.useDeviceUser('root');
      });
      beforeEach(async () => {
        h.resetDevice();
        h.deviceFlag(7, 1);
        await page?.close();
        page = await context.newPage();
        await page.goto(running.origin + pagePath, { timeout: 15000 });
      });

      for (const { published, saved, size = 200000 } of names) {
        it(`saves ${published} (${size} bytes) as ${saved} with identical bytes`, async () => {
          const bytes = h.randomBytes(size);
          const file = h.publishExport(published, bytes);

          const download = await clickExport(page);
          const savedPath = await h.within(20000, download.path(), 'download');

          assert.equal(await download.failure(), null);
          assert.equal(download.suggestedFilename(), saved);
          assert.equal(h.sha256(fs.readFileSync(savedPath)), h.sha256(bytes));
          assert.equal(h.deviceFlag(7), 0, "Chromium's Referer names device 7");
          h.expectDownloadCleanedUp(file, size);
        });
      }

      // The stated length lets Chromium tell a body cut short from a whole
      // file. Chromium resumes an interrupted download by itself, a few
      // times, with a new request: here export.cgi dies midway every time.
      it('shows a download whose export.cgi was killed midway as failed', async () => {
        const file = h.publishSparseExport('report.dat', 1 << 30);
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
          const download = await clickExport(page);
          const failure = await h.within(60000, download.failure(), 'end of the download');

          console.log(`# ${kind}: Chromium reports the download, cut off ${kills} time(s), ` +
                      `as "${failure}"`);
          assert.notEqual(failure, null);
          assert.ok(kills >= 1);
          assert.equal(download.suggestedFilename(), 'report.dat');
        } finally {
          settled = true;
          await killer;
        }
      });

      it('shows what the server makes of an empty response, and saves nothing', async () => {
        h.publishNothing();
        let downloads = 0;
        page.on('download', () => ++downloads);

        await failures[kind].check(page, running.origin);

        assert.equal(downloads, 0);
        assert.equal(h.deviceFlag(7), 0);
        // Leave the error page before it reloads itself.
        await page.goto('about:blank', { timeout: 10000 });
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
      });
    });
  }
});
