// export.cgi installed in the cgi-bin folder of a real web server, asked for
// the export by curl as a browser asks: node servers.test.mjs lighttpd|busybox
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import * as h from './harness.mjs';

h.requireSandbox();

// A server that answers an empty CGI output with its own error page: its
// status line, then what matches rest, and curl takes it as a response.
function answersWithErrorPage(status, reason, rest) {
  const response = new RegExp(`^HTTP/1\\.1 ${status} ${reason}\r\n${rest.source}`);
  return (raw, curl) => {
    assert.match(raw.toString('latin1'), response);
    assert.deepEqual({ exitCode: curl.exitCode, status: curl.status }, { exitCode: 0, status });
  };
}

// What each server makes of the CGI's output, as observed.
const servers = {
  lighttpd: {
    start: h.startLighttpd,
    // lighttpd parses the CGI's header lines and writes them anew as
    // "Name: value" (the value's trailing blank kept), and adds its own Date
    // and Server lines.
    headerLines: (name, size) => [
      `Content-Disposition: attachment;filename= "${name}"`,
      'Content-Type: application/octet-stream ',
      `Content-Length: ${size}`,
    ],
    // An empty CGI output is no valid response: lighttpd answers 500 with
    // its own error page.
    checkEmptyResponse: answersWithErrorPage(500, 'Internal Server Error',
                                             /[^]*\r\n\r\n[^]*<title>500 Internal/),
    // The head of a 1000-byte download, byte for byte, in line ends too.
    rawHead: new RegExp('^HTTP/1\\.1 200 OK\r\n' +
                        'Content-Disposition: attachment;filename= "report\\.dat"\r\n' +
                        'Content-Type: application/octet-stream \r\n' +
                        'Content-Length: 1000\r\n(Accept-Ranges: bytes\r\n)?Connection: close\r\n' +
                        'Date: [^\r\n]+\r\nServer: lighttpd/[^\r\n]+\r\n\r\n$'),
  },
  busybox: {
    start: h.startBusybox,
    // busybox httpd puts its status line in front and passes the CGI's
    // lines through as they are, ending in a bare line feed.
    headerLines: (name, size) => [
      `Content-Disposition:attachment;filename= "${name}"`,
      'Content-Type:application/octet-stream ',
      `Content-Length: ${size}`,
    ],
    // busybox closes the connection without sending a single byte.
    checkEmptyResponse(raw, curl) {
      assert.equal(raw.length, 0, JSON.stringify(raw.toString('latin1')));
      assert.equal(curl.exitCode, 52, curl.stderr); // curl: "Empty reply from server"
      assert.equal(curl.status, 0);
    },
    rawHead: new RegExp('^HTTP/1\\.1 200 OK\r\n' +
                        'Content-Disposition:attachment;filename= "report\\.dat"\n' +
                        'Content-Type:application/octet-stream \nContent-Length: 1000\n\n$'),
  },
};

// Apache parses the CGI's lines, drops the trailing blank of the type and
// puts Content-Type last.
const apache = {
  // The device's processes and so export.cgi run as an ordinary user here:
  // Apache runs no CGI as root.
  deviceUser: 'daemon',
  headerLines: (name, size) => [
    `Content-Disposition: attachment;filename= "${name}"`,
    `Content-Length: ${size}`,
    'Content-Type: application/octet-stream',
  ],
  // Apache 2.4 answers an empty CGI output with its own 500 page.
  checkEmptyResponse: answersWithErrorPage(500, 'Internal Server Error',
                                           /[^]*\r\n\r\n[^]*<title>500 Internal/),
  rawHead: new RegExp('^HTTP/1\\.1 200 OK\r\nDate: [^\r\n]+\r\nServer: Apache/[^\r\n]+\r\n' +
                      'Content-Disposition: attachment;filename= "report\\.dat"\r\n' +
                      'Content-Length: 1000\r\nConnection: close\r\n' +
                      'Content-Type: application/octet-stream\r\n\r\n$'),
};

servers['apache-cgid'] = {
  ...apache,
  snippet: 'apache',
  start: (root, options) => h.startApache(root, options),
};
servers['apache-cgi'] = {
  ...apache,
  snippet: 'apache',
  start: (root, options) => h.startApache(root, { ...options, mpm: 'prefork' }),
};
servers.nginx = {
  start: h.startNginx,
  headerLines: (name, size) => [
    'Content-Type: application/octet-stream',
    `Content-Length: ${size}`,
    `Content-Disposition: attachment;filename= "${name}"`,
  ],
  // nginx answers 502 with fcgiwrap's explanation as the body.
  checkEmptyResponse: answersWithErrorPage(502, 'Bad Gateway', /[^]*no response received/),
  rawHead: new RegExp('^HTTP/1\\.1 200 OK\r\nServer: nginx/[^\r\n]+\r\nDate: [^\r\n]+\r\n' +
                      'Content-Type: application/octet-stream\r\nContent-Length: 1000\r\n' +
                      'Connection: close\r\n' +
                      'Content-Disposition: attachment;filename= "report\\.dat"\r\n\r\n$'),
};
servers.civetweb = {
  start: h.startCivetweb,
  headerLines: servers.lighttpd.headerLines,
  // civetweb's own 500 page in plain text.
  checkEmptyResponse: answersWithErrorPage(500, 'Internal Server Error',
                                           /[^]*\r\n\r\nError 500: Internal Server/),
  rawHead: new RegExp('^HTTP/1\\.1 200 OK\r\n' +
                      'Content-Disposition: attachment;filename= "report\\.dat"\r\n' +
                      'Content-Type: application/octet-stream \r\n' +
                      'Content-Length: 1000\r\n\r\n$'),
};
// mini_httpd passes the CGI's lines through, like busybox, behind an
// HTTP/1.0 status line.
servers.mini_httpd = {
  start: h.startMiniHttpd,
  statusLine: 'HTTP/1.0 200 OK',
  headerLines: servers.busybox.headerLines,
  checkEmptyResponse: servers.busybox.checkEmptyResponse,
  rawHead: new RegExp('^HTTP/1\\.0 200 OK\r\n' +
                      'Content-Disposition:attachment;filename= "report\\.dat"\n' +
                      'Content-Type:application/octet-stream \nContent-Length: 1000\n\n$'),
};

// The servers that can compress a CGI's response: the check of compression
// starts them with it switched on for the whole server. civetweb, busybox
// httpd and mini_httpd have no setting for it.
for (const name of ['lighttpd', 'apache-cgid', 'apache-cgi', 'nginx']) {
  servers[name].compresses = true;
}

const kind = process.argv[2];
const server = servers[kind];
if (!server) {
  console.error(`usage: node servers.test.mjs ${Object.keys(servers).join('|')}`);
  process.exit(2);
}

// Date and Server change with every response. lighttpd adds "Accept-Ranges:
// bytes" when the whole response had arrived before it sent the headers,
// which depends on timing.
// Connection and Keep-Alive are the connection's, not the download's.
const stableLines = (lines) =>
  lines.filter((line) => !/^(Date|Server|Accept-Ranges|Connection|Keep-Alive):/i.test(line));

// Each check's outcome, written for the table of docs/web-servers.md
// (results-table.mjs) when E2E_RESULTS names a folder.
const outcomes = [];
const figures = {};
function check(name, body) {
  it(name, async () => {
    try {
      await body();
      outcomes.push({ name, passed: true });
    } catch (error) {
      outcomes.push({ name, passed: false, error: String(error.message).split('\n')[0] });
      throw error;
    }
  });
}

function writeOutcomes() {
  const folder = process.env.E2E_RESULTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  const snippet = server.snippet ?? kind;
  fs.writeFileSync(path.join(folder, `${kind}.json`), `${JSON.stringify({
    server: kind,
    version: h.serverVersion(kind),
    snippet: fs.existsSync(h.snippet(snippet)) ? `deploy/${snippet}-export-cgi.conf` : null,
    deviceUser: server.deviceUser ?? 'root',
    finished: new Date().toISOString(),
    figures,
    outcomes,
  }, null, 2)}\n`);
}

describe(`export.cgi behind ${kind}`, { timeout: 150000 }, () => {
  let root;
  let running;
  let url;
  let referer;

  before(async () => {
    if (server.deviceUser) h.useDeviceUser(server.deviceUser);
    root = h.makeWebRoot();
    running = await server.start(root);
    url = `${running.origin}/cgi-bin/export.cgi`;
    referer = `${running.origin}/devices_/12/index.html`;
  });
  after(async () => {
    writeOutcomes();
    await running?.stop();
    root?.remove();
  });
  beforeEach(() => {
    h.resetDevice();
    h.deviceFlag(12, 1);
    h.deviceFlag(13, 1);
  });

  const sizes = [
    { label: '0-byte', size: 0 },
    { label: '1000-byte', size: 1000 },
    // No multiple of the CGI's 512-byte copy block: many whole blocks, then
    // a short one.
    { label: '3 MiB + 5-byte', size: (3 << 20) + 5 },
  ];
  for (const { label, size } of sizes) {
    check(`sends a ${label} export as an attachment and cleans up after it`, () => {
      const bytes = h.randomBytes(size);
      const file = h.publishExport('report.dat', bytes);

      const response = h.curlGet(url, { referer, root });

      assert.equal(response.exitCode, 0, response.stderr);
      assert.equal(response.status, 200);
      assert.equal(response.statusLine, server.statusLine ?? 'HTTP/1.1 200 OK');
      assert.deepEqual(stableLines(response.headerLines), server.headerLines('report.dat', size));
      assert.equal(response.body.length, size);
      assert.equal(h.sha256(response.body), h.sha256(bytes));
      // The Referer reached the CGI: device 12 cleared, its neighbour not.
      assert.equal(h.deviceFlag(12), 0);
      assert.equal(h.deviceFlag(13), 1);
      h.expectDownloadCleanedUp(file, size);
    });
  }

  check('sends these bytes on the wire', async () => {
    const bytes = h.randomBytes(1000);
    h.publishExport('report.dat', bytes);

    const raw = await h.rawGet(running.port, '/cgi-bin/export.cgi', { referer });

    assert.match(raw.subarray(0, raw.length - 1000).toString('latin1'), server.rawHead);
    assert.ok(raw.subarray(raw.length - 1000).equals(bytes));
  });

  check('relays names with blanks, quotes and non-ASCII bytes unchanged', () => {
    for (const name of ['my export.bin', 'Überblick.csv', 'say "hi".txt']) {
      const bytes = h.randomBytes(2000);
      h.publishExport(name, bytes);
      const response = h.curlGet(url, { referer, root });
      assert.equal(response.status, 200);
      assert.deepEqual(stableLines(response.headerLines), server.headerLines(name, 2000));
      assert.ok(response.body.equals(bytes), name);
    }
  });

  check('gives curl -OJ a saved name that keeps the blank and the quotes', () => {
    const bytes = h.randomBytes(1000);
    h.publishExport('report.dat', bytes);
    const folder = fs.mkdtempSync(path.join(root.top, 'curl-oj-'));

    const result = h.run('curl', ['-sS', '--max-time', '20', '-OJ', url], { cwd: folder });

    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(fs.readdirSync(folder), [' "report.dat"']);
    assert.ok(fs.readFileSync(path.join(folder, ' "report.dat"')).equals(bytes));
  });

  check('run as another user, sends the file but can neither lock, delete nor reset', async () => {
    const stranger = await server.start(root, { user: 'nobody' });
    try {
      const bytes = h.randomBytes(1000);
      const file = h.publishExport('report.dat', bytes);
      // Open for everybody, so that the stranger's failures are logged.
      fs.writeFileSync(h.debugLogPath, '');
      fs.chmodSync(h.debugLogPath, 0o666);

      const response = h.curlGet(`${stranger.origin}/cgi-bin/export.cgi`, { referer, root });

      assert.equal(response.status, 200);
      assert.ok(response.body.equals(bytes));
      // The same file waits for the next request, which sends it again.
      assert.equal(fs.existsSync(file), true);
      assert.equal(h.publishedText(), file);
      // The segment is open to all (0666): the flag is cleared, but without
      // its lock.
      assert.equal(h.deviceFlag(12), 0);
      // The device lock, the lookup's and the reset's lock, then the three
      // attempts of the reset to save the file.
      const noLock = 'ERROR Semaphore::SemaphoreInit() get the semId[-1] Error!';
      const noSave = `ERROR: XmlOperator::saveXml\t save file ${h.systemInfoPath} error`;
      assert.deepEqual(h.debugMessages(), [noLock, noLock, noLock, noSave, noSave, noSave]);
    } finally {
      await stranger.stop();
    }
  });

  check('answers HEAD with the header lines alone and keeps everything for the download', () => {
    const bytes = h.randomBytes(5000);
    const file = h.publishExport('report.dat', bytes);

    const head = h.curlGet(url, { referer, root, head: true });

    assert.equal(head.exitCode, 0, head.stderr);
    assert.equal(head.status, 200);
    assert.deepEqual(stableLines(head.headerLines), server.headerLines('report.dat', 5000));
    assert.equal(h.deviceFlag(12), 1);
    assert.equal(fs.existsSync(file), true);
    assert.equal(h.publishedText(), file);
    assert.deepEqual(h.debugMessages(), []);

    const get = h.curlGet(url, { referer, root });
    assert.equal(get.exitCode, 0, get.stderr);
    assert.ok(get.body.equals(bytes));
    assert.equal(h.deviceFlag(12), 0);
    assert.equal(fs.existsSync(file), false);
    assert.equal(h.publishedText(), '');
  });

  check('streams a large export at the pace of a slow browser', async () => {
    const size = (128 << 20) + 3;  // no multiple of the copy's block
    const bytes = h.randomBytes(size);
    const file = h.publishExport('report.dat', bytes);
    const download = h.openDownload(running.port, '/cgi-bin/export.cgi', { referer });
    download.setRate(2e6);
    await new Promise((resolve) => setTimeout(resolve, 6000));

    // export.cgi still sends, and little lies between what it has read and
    // what the browser has received: pipe, socket buffers, the server.
    const [cgi] = h.cgiProcesses(root);
    assert.ok(cgi, 'export.cgi no longer runs after 6 s');
    const read = h.readPosition(cgi, file);
    const held = read - download.bodyBytes;
    const spooled = h.groupFileBytes(running.pid, root.top);
    Object.assign(figures, { browserBytes: download.bodyBytes, heldBytes: held,
                             spooledBytes: spooled });
    console.log(`# ${kind}: after 6 s the browser had ${download.bodyBytes} bytes, export.cgi ` +
                `had read ${read}: ${held} bytes in between, ${spooled} in spooled files`);
    assert.ok(download.bodyBytes > 4e6 && download.bodyBytes < 20e6, `${download.bodyBytes}`);
    assert.ok(held < 10 << 20, `${held} bytes held between export.cgi and the browser`);
    assert.ok(spooled < 1 << 20, `${spooled} bytes spooled`);

    download.setRate(Infinity);
    await h.within(60000, download.closed, 'rest of the download');
    assert.equal(download.bodyBytes, size);
    assert.equal(download.hash.digest('hex'), h.sha256(bytes));
    assert.ok(await h.cgiGone(root, 10000));
    assert.equal(fs.existsSync(file), false);
    assert.equal(h.publishedText(), '');
    assert.deepEqual(h.debugMessages(), []);
  });

  check('lets curl see a download whose export.cgi was killed midway as incomplete', async () => {
    const size = 64 << 20;
    const file = h.publishExport('report.dat', h.randomBytes(size));
    const output = path.join(root.top, 'partial');

    const curl = h.curlInBackground(url, { rate: 4 << 20, output });
    await h.killCgiMidway(root, file, 1 << 20);
    const result = await h.within(30000, curl, 'curl');

    assert.equal(result.exitCode, 18, result.stderr); // curl: "Partial file"
    assert.ok(fs.statSync(output).size < size);
  });

  // A browser asks for compressed responses. A server that compresses the
  // export sends other bytes than the file's, under another length or none,
  // and a compressed stream that a killed CGI cut short can end cleanly:
  // Apache's deflate filter ends its chunks as for a whole file, and Firefox
  // saves a cut-short compressed download as complete. The snippets keep
  // export.cgi's response as it is; a static file of the same type, the
  // control, is compressed.
  check('keeps the export uncompressed where the server compresses every type', async () => {
    const compressing = await server.start(root, { compress: true });
    try {
      const origin = compressing.origin;
      const acceptEncoding = ['Accept-Encoding: gzip, deflate, br, zstd'];
      fs.writeFileSync(path.join(root.www, 'control.bin'), Buffer.alloc(100000));
      const control = h.curlGet(`${origin}/control.bin`, { root, headers: acceptEncoding });
      assert.equal(control.status, 200);
      const controlEncoding = control.header('Content-Encoding')?.trim();
      if (server.compresses) assert.match(controlEncoding ?? 'none', /^(gzip|br|deflate)$/);
      else assert.equal(controlEncoding, undefined);
      figures.controlEncoding = controlEncoding ?? 'none';

      const bytes = Buffer.alloc(200000, 'compressible export ');
      const file = h.publishExport('report.dat', bytes);
      const whole = h.curlGet(`${origin}/cgi-bin/export.cgi`,
                              { referer, root, headers: acceptEncoding });
      assert.equal(whole.exitCode, 0, whole.stderr);
      assert.equal(whole.header('Content-Encoding'), undefined);
      assert.equal(whole.header('Content-Length')?.trim(), String(bytes.length));
      assert.ok(whole.body.equals(bytes), `${whole.body.length} bytes, not the file's`);
      h.expectDownloadCleanedUp(file, bytes.length);

      const size = 64 << 20;
      const cut = h.publishExport('report.dat', Buffer.alloc(size, 'compressible export '));
      const output = path.join(root.top, 'partial-compressed');
      const curl = h.curlInBackground(`${origin}/cgi-bin/export.cgi`,
                                      { rate: 4 << 20, output, headers: acceptEncoding });
      await h.killCgiMidway(root, cut, 1 << 20);
      const result = await h.within(30000, curl, 'curl');
      assert.equal(result.exitCode, 18, result.stderr); // curl: "Partial file"
      assert.ok(fs.statSync(output).size < size);
    } finally {
      await compressing.stop();
    }
  });

  check('cleans up after a browser that cancels the download', async () => {
    const file = h.publishExport('report.dat', h.randomBytes(64 << 20));
    const download = h.openDownload(running.port, '/cgi-bin/export.cgi', { referer });
    download.setRate(2e6);
    await h.until(() => download.bodyBytes >= 1 << 20, 20000, 'first MiB');

    download.socket.destroy();

    assert.ok(await h.cgiGone(root, 10000), 'export.cgi still runs 10 s after the cancel');
    assert.equal(fs.existsSync(file), false);
    assert.equal(h.publishedText(), '');
    assert.equal(h.deviceFlag(12), 0);
    assert.deepEqual(h.debugMessages(), [`@Ombrix::main() Output FileName[${file}] ERROR!`]);
  });

  check('gives no complete-looking download for a published directory', async () => {
    const folder = path.join(h.exportsDir, 'folder');
    fs.mkdirSync(folder, { recursive: true });
    h.writeSystemInfo(folder);

    const raw = await h.rawGet(running.port, '/cgi-bin/export.cgi', { referer });

    assert.equal(fs.statSync(folder).isDirectory(), true);
    assert.equal(h.publishedText(), '');
    assert.deepEqual(h.debugMessages(), [`@Ombrix::main() Output FileName[${folder}] ERROR!`]);
    // The path is emptied now: curl's request finds nothing, which looks the same.
    server.checkEmptyResponse(raw, h.curlGet(url, { referer, root }));
  });

  check('gives no complete-looking download for a file it cannot read', async () => {
    const stranger = await server.start(root, { user: 'nobody' });
    try {
      const file = h.publishExport('report.dat', h.randomBytes(1000));
      fs.chmodSync(file, 0o600);

      const raw = await h.rawGet(stranger.port, '/cgi-bin/export.cgi', { referer });
      const curl = h.curlGet(`${stranger.origin}/cgi-bin/export.cgi`, { referer, root });

      // Run as nobody it can neither delete the file nor empty the path.
      assert.equal(fs.existsSync(file), true);
      assert.equal(h.publishedText(), file);
      server.checkEmptyResponse(raw, curl);
    } finally {
      await stranger.stop();
    }
  });

  const emptyCases = [
    {
      what: 'nothing is published',
      prepare: () => {
        h.publishNothing();
        return [
          '@Ombrix::getOutputDescFileName() get it is empty!',
          '@Ombrix::main() get Output FileName ERROR!',
        ];
      },
    },
    {
      what: 'the published file is gone',
      prepare: () => {
        const file = h.publishExport('report.dat', h.randomBytes(10));
        fs.rmSync(file);
        return [`@Ombrix::main() FileName[${file}] is NOT exist!`];
      },
    },
  ];
  for (const { what, prepare } of emptyCases) {
    check(`answers as observed when ${what} and the CGI writes nothing`, async () => {
      const expectedLog = prepare();

      const raw = await h.rawGet(running.port, '/cgi-bin/export.cgi', { referer });

      assert.equal(h.deviceFlag(12), 0);
      assert.equal(h.deviceFlag(13), 1);
      assert.equal(h.publishedText(), '');
      assert.deepEqual(h.debugMessages(), expectedLog);
      const curl = h.curlGet(url, { referer, root });
      server.checkEmptyResponse(raw, curl);
    });
  }
});
