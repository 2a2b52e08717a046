// The two browser engines a device's users have, as Debian ships them,
// behind one small interface for the end-to-end checks: Chromium driven by
// playwright-core, Firefox (firefox-esr) by puppeteer-core over WebDriver
// BiDi. No browser is downloaded: each uses the Debian binary.
//
//   const session = await engines[name].launch(folder);
//   const page = await session.newPage(url);
//   const download = await page.clickExport();    // a click on #export
//   await download.failure();                       // null, or the browser's reason
//   session.keptFiles();                            // what lies in its download folder
//   await session.close();
// Each new page starts with an empty download folder.
import fs from 'node:fs';
import path from 'node:path';

import { run, until } from '../harness.mjs';

async function importPackage(name) {
  try {
    return await import(name);
  } catch (error) {
    throw new Error(`${name} is missing (${error.message}); ` +
                    'run "npm ci" in tests/e2e/browser, as scripts/test does');
  }
}

function requireBinary(file, debianPackage) {
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing; scripts/test installs Debian's ${debianPackage}`);
  }
}

const clickTimeout = 10000;
const downloadTimeout = 15000;

// The files in folder, by name and size. A browser may still be removing a
// partial file of a download it has given up on: one gone between the
// listing and its stat is not kept.
function filesIn(folder) {
  return fs.readdirSync(folder).sort().flatMap((name) => {
    const stat = fs.statSync(path.join(folder, name), { throwIfNoEntry: false });
    return stat ? [{ name, size: stat.size }] : [];
  });
}

function emptyFolder(folder) {
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
}

// Chromium saves into the test's folder under names playwright gives; the
// name Chromium would save under is its suggestion. A download's outcome is
// what Chromium's download item reports.
const chromium = {
  name: 'chromium',
  executable: '/usr/bin/chromium',
  async launch(folder) {
    requireBinary(this.executable, 'chromium');
    const { chromium: driver } = await importPackage('playwright-core');
    const downloadFolder = path.join(folder, 'chromium-downloads');
    emptyFolder(downloadFolder);
    const context = await driver.launchPersistentContext(path.join(folder, 'profile'), {
      executablePath: this.executable,
      downloadsPath: downloadFolder,
      headless: true,
      acceptDownloads: true,
      timeout: 60000,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return {
      version: versionOf(this.executable),
      keptFiles: () => filesIn(downloadFolder),
      async newPage(url) {
        emptyFolder(downloadFolder);
        const page = await context.newPage();
        await page.goto(url, { timeout: 15000 });
        let downloads = 0;
        page.on('download', () => ++downloads);
        return {
          downloads: () => downloads,
          async clickExport() {
            const [download] = await Promise.all([
              page.waitForEvent('download', { timeout: downloadTimeout }),
              page.click('#export', { timeout: clickTimeout }),
            ]);
            return {
              suggestedFilename: () => download.suggestedFilename(),
              savedName: () => download.suggestedFilename(),
              failure: () => download.failure(),
              path: () => download.path(),
            };
          },
          // The page a click on #export leads to: its response's status and
          // the title of what the browser shows.
          async clickExportToPage(url) {
            const [response] = await Promise.all([
              page.waitForResponse(url, { timeout: downloadTimeout }),
              page.click('#export', { timeout: clickTimeout }),
            ]);
            await page.waitForLoadState('load', { timeout: 10000 });
            return { status: response.status(), title: await page.title() };
          },
          goto: (address) => page.goto(address, { timeout: 10000 }),
          raw: page,
          close: () => page.close(),
        };
      },
      close: () => context.close(),
    };
  },
};

const versionOf = (executable) => run(executable, ['--version']).stdout.trim();

// Firefox saves into a folder of the test's (the preferences below). BiDi's
// download events say only "complete" or "canceled"; the state Firefox
// itself keeps and shows in its downloads panel (succeeded, or the error
// that stopped it) is read from its download list in the browser's chrome,
// which --remote-allow-system-access opens to BiDi's script.evaluate.
const firefox = {
  name: 'firefox',
  executable: '/usr/bin/firefox-esr',
  async launch(folder) {
    requireBinary(this.executable, 'firefox-esr');
    const { default: puppeteer } = await importPackage('puppeteer-core');
    const downloadFolder = path.join(folder, 'firefox-downloads');
    const profile = path.join(folder, 'firefox-profile');
    emptyFolder(downloadFolder);
    fs.mkdirSync(profile, { recursive: true });
    const browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: this.executable,
      headless: true,
      userDataDir: profile,
      timeout: 60000,
      protocolTimeout: 60000,
      args: ['--remote-allow-system-access'],
      extraPrefsFirefox: {
        'browser.download.folderList': 2,
        'browser.download.dir': downloadFolder,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
      },
    });
    const bidi = browser.connection;
    const begun = [];
    const ended = [];
    bidi.on('browsingContext.downloadWillBegin', (event) => begun.push(event));
    bidi.on('browsingContext.downloadEnd', (event) => ended.push(event));
    const chrome = await chromeContext(bidi);
    const session = {
      version: versionOf(this.executable),
      keptFiles: () => filesIn(downloadFolder),
      // Firefox's own record of its downloads: source, target, and how each
      // ended (see downloadList).
      downloads: () => evaluate(bidi, chrome, downloadList),
      // What the downloads panel's Retry does for the last download from
      // url; settles once Firefox has stopped it again.
      retry: (url) => evaluate(bidi, chrome, retryDownload, url),
      async newPage(url) {
        emptyFolder(downloadFolder);
        const page = await browser.newPage();
        await page.goto(url, { timeout: 15000 });
        const first = begun.length;
        return {
          downloads: () => begun.length - first,
          async clickExport() {
            const index = begun.length;
            await page.click('#export');
            await until(() => begun.length > index, downloadTimeout, 'download');
            const start = begun[index];
            const ends = () => ended.some((event) => event.navigation === start.navigation);
            const state = async () => {
              await until(ends, 60000, 'end of the download');
              const list = await session.downloads();
              const mine = list.filter((entry) => entry.url === start.url);
              if (mine.length === 0) throw new Error(`Firefox lists no download of ${start.url}`);
              return mine[mine.length - 1];
            };
            return {
              suggestedFilename: () => start.suggestedFilename,
              savedName: (file) => path.basename(file),
              failure: async () => {
                const entry = await state();
                return entry.succeeded ? null : entry.error ?? 'stopped';
              },
              path: async () => {
                const entry = await state();
                return entry.succeeded ? entry.target : null;
              },
              state,
            };
          },
          async clickExportToPage(url) {
            const [response] = await Promise.all([
              page.waitForNavigation({ timeout: downloadTimeout }),
              page.click('#export'),
            ]);
            if (response?.url() !== url) throw new Error(`the click led to ${response?.url()}`);
            return { status: response.status(), title: await page.title() };
          },
          goto: (address) => page.goto(address, { timeout: 10000 }),
          raw: page,
          close: () => page.close(),
        };
      },
      close: () => browser.close(),
    };
    return session;
  },
};

// The browser window's chrome context (moz:scope "chrome").
async function chromeContext(bidi) {
  const tree = await bidi.send('browsingContext.getTree', { 'moz:scope': 'chrome', maxDepth: 0 });
  const window = tree.result.contexts.find((context) =>
    context.url === 'chrome://browser/content/browser.xhtml');
  if (!window) throw new Error('Firefox shows no browser window to BiDi');
  return window.context;
}

// Runs an async function of the chrome context there; its result travels
// as JSON.
async function evaluate(bidi, context, fn, ...args) {
  const expression = `(${fn})(...${JSON.stringify(args)}).then((result) => JSON.stringify(result))`;
  const reply = await bidi.send('script.evaluate', {
    expression, target: { context }, awaitPromise: true,
  });
  const { result } = reply;
  if (result.type !== 'success') {
    throw new Error(`Firefox chrome script failed: ${JSON.stringify(result.exceptionDetails)}`);
  }
  return JSON.parse(result.result.value);
}

// These two run inside Firefox, with its chrome privileges.
/* global ChromeUtils, Components */
async function downloadList() {
  const { Downloads } = ChromeUtils.importESModule('resource://gre/modules/Downloads.sys.mjs');
  const list = await Downloads.getList(Downloads.ALL);
  const errorName = (error) =>
    Object.keys(Components.results).find((name) => Components.results[name] === error.result) ??
    String(error.result);
  return (await list.getAll()).map((download) => ({
    url: download.source.url,
    target: download.target.path,
    partFile: download.target.partFilePath ?? null,
    succeeded: download.succeeded,
    stopped: download.stopped,
    error: download.error ? errorName(download.error) : null,
    currentBytes: download.currentBytes,
    totalBytes: download.totalBytes,
  }));
}

async function retryDownload(url) {
  const { Downloads } = ChromeUtils.importESModule('resource://gre/modules/Downloads.sys.mjs');
  const list = await Downloads.getList(Downloads.ALL);
  const download = (await list.getAll()).filter((entry) => entry.source.url === url).pop();
  if (!download) return false;
  await download.start().catch(() => {});
  return true;
}

export const engines = { chromium, firefox };
