// What the end-to-end tests share: the sandbox gate's mark, the project's tools,
// web servers on a free loopback port, and a plain HTTP client.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repository = path.resolve(here, '../..');
// The configuration snippets for export.cgi, included by the tests exactly as
// docs/web-servers.md tells an integrator to include them.
export const snippet = (server) => path.join(repository, `deploy/${server}-export-cgi.conf`);
export const lighttpdSnippet = snippet('lighttpd');

export const systemInfoPath = '/home/curr_sys_info.xml';
export const debugLogPath = '/home/debugLog.txt';
export const exportsDir = '/home/exports';

// Paths of the built programs, given by ctest.
export const tools = {
  cgi: requiredEnv('EXPORT_CGI'),
  publish: requiredEnv('EXPORT_PUBLISH'),
  deviceFlag: requiredEnv('DEVICE_FLAG'),
};

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest (scripts/test)`);
  return value;
}

// These tests run export.cgi as root against /home and the device's fixed
// System V keys. ctest starts them through run-sandboxed, the one gate that
// checks the sandbox and gives each test a device of its own; started any
// other way they would touch the machine's own.
export function requireSandbox() {
  if (process.env.PRIVATE_DEVICE !== '1') {
    console.error('refusing to run: not started through run-sandboxed; ' +
                  'run the tests through scripts/test');
    process.exit(2);
  }
}

// Every wait of these tests has a bound; a child that outlives the test is
// ended by its own process id.
const children = new Set();
// Servers run in a process group of their own, which is ended whole: some
// leave the process they were started as (fcgiwrap's children).
process.on('exit', () => {
  for (const child of children) signalGroup(child, 'SIGKILL');
});

function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    child.kill(signal);
  }
}

// The user the device's processes run as; root unless a test says otherwise
// (a server that runs no CGI as root). The tools then run as this user and
// the device's files belong to it, as on a device set up that way.
const device = { user: 'root', uid: 0, gid: 0 };

export function useDeviceUser(user) {
  const id = (flag) => Number(run('id', [flag, user]).stdout.trim());
  Object.assign(device, { user, uid: id('-u'), gid: id('-g') });
  fs.chownSync('/home', device.uid, device.gid);
  // The device's locks (mode 0600) are created anew by the next tool, for
  // this user.
  for (const key of ['0x40004c', '0x500002']) run('ipcrm', ['-S', key]);
}

export const deviceUser = () => device.user;

function runAsDevice(command, args) {
  return run(command, args, { uid: device.uid, gid: device.gid });
}

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 20000, ...options });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  return result;
}

// Creates the export file name with create(path), then publishes it through
// export-publish, as the device's export process does. Returns the path.
function publishCreated(name, create) {
  fs.mkdirSync(exportsDir, { recursive: true });
  fs.chownSync(exportsDir, device.uid, device.gid);
  const file = path.join(exportsDir, name);
  create(file);
  fs.chownSync(file, device.uid, device.gid);
  const result = runAsDevice(tools.publish, [file]);
  if (result.status !== 0) throw new Error(`export-publish failed: ${result.stderr}`);
  return file;
}

// Publishes an export file holding bytes. Returns the path.
export function publishExport(name, bytes) {
  return publishCreated(name, (file) => fs.writeFileSync(file, bytes));
}

// Publishes a sparse export file of size bytes (zeros that take no room):
// for downloads that are cut off long before their end.
export function publishSparseExport(name, size) {
  return publishCreated(name, (file) => {
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
  });
}

// The state after a download: the element is there and empty.
export function publishNothing() {
  writeSystemInfo('');
}

// Writes the system information file with outputDescFile holding text, as
// the device's user would.
export function writeSystemInfo(text) {
  fs.writeFileSync(systemInfoPath, `<sysInfo><outputDescFile>${text}</outputDescFile></sysInfo>\n`);
  fs.chownSync(systemInfoPath, device.uid, device.gid);
}

export function deviceFlag(device, value) {
  const args = value === undefined ? [String(device)] : [String(device), String(value)];
  const result = runAsDevice(tools.deviceFlag, args);
  if (result.status !== 0) throw new Error(`device-flag failed: ${result.stderr}`);
  return Number(result.stdout.trim());
}

// The text of outputDescFile as it stands in the file.
export function publishedText() {
  const xml = fs.readFileSync(systemInfoPath, 'utf8');
  const match = /<outputDescFile>([^<]*)<\/outputDescFile>|<outputDescFile\s*\/>/.exec(xml);
  if (!match) throw new Error(`no outputDescFile in ${xml}`);
  return match[1] ?? '';
}

export function debugLog() {
  return fs.existsSync(debugLogPath) ? fs.readFileSync(debugLogPath, 'utf8') : '';
}

// Log messages without the "[CGI][date time]  " prefix.
export function debugMessages() {
  return debugLog()
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.replace(/^\[CGI\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]  /, ''));
}

// After a whole download of size bytes from file: the file deleted and
// outputDescFile emptied. An empty file is sent as headers alone and counts
// as a failed copy.
export function expectDownloadCleanedUp(file, size) {
  assert.equal(fs.existsSync(file), false);
  assert.equal(publishedText(), '');
  const log = size === 0 ? [`@Ombrix::main() Output FileName[${file}] ERROR!`] : [];
  assert.deepEqual(debugMessages(), log);
}

export function resetDevice() {
  fs.rmSync(exportsDir, { recursive: true, force: true });
  fs.rmSync(systemInfoPath, { force: true });
  fs.rmSync(debugLogPath, { force: true });
}

export function randomBytes(count) {
  return crypto.randomBytes(count);
}

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// A web root of the test's own, with export.cgi installed in cgi-bin the
// way an integrator installs it.
export function makeWebRoot() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'export-e2e-'));
  // Readable for a server that runs as another user.
  fs.chmodSync(top, 0o755);
  const www = path.join(top, 'www');
  fs.mkdirSync(path.join(www, 'cgi-bin'), { recursive: true });
  fs.copyFileSync(tools.cgi, path.join(www, 'cgi-bin/export.cgi'));
  fs.chmodSync(path.join(www, 'cgi-bin/export.cgi'), 0o755);
  return { top, www, remove: () => fs.rmSync(top, { recursive: true, force: true }) };
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function sleep(milliseconds) {
  return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(1000);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('timeout', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', () => resolve(false));
  });
}

// Starts a server on a free loopback port and waits until it accepts
// connections. Another test may take the port between the look-up and the
// start: then again with a new port, three times at most.
async function startServer(name, commandFor) {
  const failures = [];
  for (let attempt = 0; attempt < 3; ++attempt) {
    const port = await freePort();
    const [command, args] = commandFor(port);
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    children.add(child);
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    child.stderr.on('data', (data) => (output += data));
    let exited = false;
    child.once('exit', () => (exited = true));
    child.once('error', (error) => {
      exited = true;
      output += String(error);
    });
    const deadline = Date.now() + 10000;
    while (!exited && Date.now() < deadline) {
      if (await canConnect(port)) {
        return {
          port,
          pid: child.pid,
          origin: `http://127.0.0.1:${port}`,
          output: () => output,
          stop: () => stopChild(child),
        };
      }
      await sleep(50);
    }
    await stopChild(child);
    failures.push(`port ${port}: ${output.trim() || 'no answer within 10 s'}`);
  }
  throw new Error(`${name} did not start:\n${failures.join('\n')}`);
}

async function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => signalGroup(child, 'SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
  signalGroup(child, 'SIGKILL');
  children.delete(child);
}

// lighttpd as the device runs it: the project's configuration snippet for
// export.cgi included into a minimal server configuration. Without user it
// stays root, as on the device. compress: mod_deflate switched on for the
// whole server, for every type a CGI sends.
export function lighttpdConfig(root, port, user, compress = false) {
  return [
    `server.document-root = "${root.www}"`,
    'server.bind = "127.0.0.1"',
    `server.port = ${port}`,
    ...(user ? [`server.username = "${user}"`] : []),
    `server.upload-dirs = ( "${root.top}" )`,
    'index-file.names = ( "index.html" )',
    'mimetype.assign = ( ".html" => "text/html; charset=utf-8" )',
    ...(compress ? [
      'server.modules += ( "mod_deflate" )',
      'mimetype.assign += ( ".bin" => "application/octet-stream" )',
      'deflate.mimetypes = ( "application/octet-stream", "text/" )',
      'deflate.allowed-encodings = ( "br", "gzip", "deflate" )',
    ] : []),
    `include "${lighttpdSnippet}"`,
    '',
  ].join('\n');
}

export function startLighttpd(root, { user, compress } = {}) {
  return startServer('lighttpd', (port) => {
    const config = path.join(root.top, `lighttpd-${port}.conf`);
    fs.writeFileSync(config, lighttpdConfig(root, port, user, compress));
    return ['lighttpd', ['-D', '-f', config]];
  });
}

export function startBusybox(root, { user } = {}) {
  return startServer('busybox httpd', (port) => [
    'busybox',
    ['httpd', '-f', ...(user ? ['-u', user] : []), '-p', `127.0.0.1:${port}`, '-h', root.www],
  ]);
}

// Apache 2.4 as Debian installs it, in a minimal configuration of the test's
// own: the modules Debian enables by default that a CGI needs, cgi-bin as
// Debian's serve-cgi-bin.conf maps it, the user of the device's processes
// (Apache runs no CGI as root), and the project's snippet. mpm: 'event' with
// mod_cgid (Debian's default) or 'prefork' with mod_cgi. compress: mod_brotli
// and mod_deflate switched on for the whole server for the type export.cgi
// sends, as Apache's manual shows it for text/html.
export function startApache(root, { user = device.user, mpm = 'event', compress = false } = {}) {
  const modules = path.join('/usr/lib/apache2/modules');
  const load = (name, file) => `LoadModule ${name}_module ${modules}/${file ?? `mod_${name}`}.so`;
  return startServer(`apache2 (${mpm})`, (port) => {
    const config = path.join(root.top, `apache-${port}.conf`);
    fs.writeFileSync(config, [
      load(`mpm_${mpm}`),
      load('authz_core'),
      load('alias'),
      load('env'),
      mpm === 'event' ? load('cgid') : load('cgi'),
      ...(compress ? [
        load('mime'),
        load('filter'),
        load('deflate'),
        load('brotli'),
        'TypesConfig /etc/mime.types',
        'AddType application/octet-stream .bin',
        'AddOutputFilterByType BROTLI_COMPRESS;DEFLATE application/octet-stream',
      ] : []),
      `Listen 127.0.0.1:${port}`,
      'ServerName 127.0.0.1',
      `User ${user}`,
      `Group #${Number(run('id', ['-g', user]).stdout.trim())}`,
      `PidFile ${root.top}/apache-${port}.pid`,
      `ScriptSock ${root.top}/cgid-${port}.sock`,
      `DefaultRuntimeDir ${root.top}`,
      `ErrorLog ${root.top}/apache-${port}-error.log`,
      `DocumentRoot "${root.www}"`,
      `ScriptAlias /cgi-bin/ "${root.www}/cgi-bin/"`,
      `<Directory "${root.www}/cgi-bin">`,
      '    Options +ExecCGI',
      '    Require all granted',
      '</Directory>',
      `Include "${snippet('apache')}"`,
      '',
    ].filter((line) => !(mpm === 'prefork' && line.startsWith('ScriptSock'))).join('\n'));
    return ['apache2', ['-D', 'FOREGROUND', '-f', config]];
  });
}

// fcgiwrap as a device without systemd starts it (docs/web-servers.md): on a
// socket of its own, as the device's user, with children for requests that
// run at once. Returns the socket's path and a stop function.
async function startFcgiwrap(root, user, port) {
  // In a folder of the user's, who creates the socket.
  const folder = path.join(root.top, `fcgiwrap-${port}`);
  fs.mkdirSync(folder, { recursive: true });
  fs.chownSync(folder, userId(user, '-u'), userId(user, '-g'));
  const socket = path.join(folder, 'fcgiwrap.sock');
  fs.rmSync(socket, { force: true });
  const child = spawn('fcgiwrap', ['-c', '4', '-s', `unix:${socket}`],
                      { stdio: 'ignore', detached: true, uid: userId(user, '-u'),
                        gid: userId(user, '-g') });
  children.add(child);
  await until(() => fs.existsSync(socket), 10000, 'fcgiwrap socket');
  return { socket, stop: () => stopChild(child) };
}

function userId(user, flag) {
  return Number(run('id', [flag, user]).stdout.trim());
}

// nginx with fcgiwrap: the project's snippet included in a server block, its
// socket path replaced by the test's own (the snippet names Debian's
// /run/fcgiwrap.socket). nginx runs as root here; its temporary folders lie
// in the test's folder, where the spool check looks. compress: gzip switched
// on for the whole server, for the type export.cgi sends.
export async function startNginx(root, { user = device.user, compress = false } = {}) {
  let fcgiwrap;
  const server = await startServer('nginx', (port) => {
    const config = path.join(root.top, `nginx-${port}.conf`);
    const location = path.join(root.top, `nginx-${port}-export-cgi.conf`);
    const text = fs.readFileSync(snippet('nginx'), 'utf8');
    if (text.split('unix:/run/fcgiwrap.socket').length !== 2) {
      throw new Error('the nginx snippet names /run/fcgiwrap.socket not exactly once');
    }
    fs.writeFileSync(location, text.replace('unix:/run/fcgiwrap.socket', 'unix:' +
                                            path.join(root.top, `fcgiwrap-${port}/fcgiwrap.sock`)));
    const temp = path.join(root.top, `nginx-${port}`);
    fs.mkdirSync(temp, { recursive: true });
    // The snippet's "include fastcgi_params" is resolved in the folder of
    // the main configuration, /etc/nginx on a device.
    fs.rmSync(path.join(root.top, 'fastcgi_params'), { force: true });
    fs.symlinkSync('/etc/nginx/fastcgi_params', path.join(root.top, 'fastcgi_params'));
    fs.writeFileSync(config, [
      'daemon off;',
      'user root;',
      'worker_processes 1;',
      `pid ${temp}/nginx.pid;`,
      'error_log stderr;',
      'events { worker_connections 64; }',
      'http {',
      '    access_log off;',
      ...(compress ? ['    default_type application/octet-stream;', '    gzip on;',
                      '    gzip_types application/octet-stream;'] : []),
      ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map(
        (kind) => `    ${kind}_temp_path ${temp}/${kind};`),
      '    server {',
      `        listen 127.0.0.1:${port};`,
      `        root ${root.www};`,
      `        include ${location};`,
      '    }',
      '}',
      '',
    ].join('\n'));
    return ['sh', ['-c', 'exec nginx -e stderr -c "$0"', config]];
  });
  try {
    fcgiwrap = await startFcgiwrap(root, user, server.port);
  } catch (error) {
    await server.stop();
    throw error;
  }
  const stop = server.stop;
  return { ...server, stop: async () => {
    await stop();
    await fcgiwrap.stop();
  } };
}

// civetweb with its configuration file made of the project's snippet and
// the test's own port and document root. Run as root, it stays root unless
// run_as_user says otherwise.
export function startCivetweb(root, { user } = {}) {
  return startServer('civetweb', (port) => {
    const config = path.join(root.top, `civetweb-${port}.conf`);
    fs.writeFileSync(config, [
      fs.readFileSync(snippet('civetweb'), 'utf8'),
      `document_root ${root.www}`,
      `listening_ports 127.0.0.1:${port}`,
      ...(user ? [`run_as_user ${user}`] : []),
      '',
    ].join('\n'));
    return ['civetweb', [config]];
  });
}

// mini_httpd with the CGI pattern docs/web-servers.md gives; started as root
// it becomes nobody unless -u says otherwise.
export function startMiniHttpd(root, { user = device.user } = {}) {
  return startServer('mini_httpd', (port) => [
    'mini_httpd',
    ['-D', '-h', '127.0.0.1', '-p', String(port), '-d', root.www, '-c', 'cgi-bin/*', '-u', user,
     '-l', '/dev/null'],
  ]);
}

// The version line of a server's program, for the results.
export function serverVersion(kind) {
  const commands = {
    lighttpd: ['lighttpd', ['-v']],
    busybox: ['busybox', []],
    mini_httpd: ['dpkg-query', ['-W', '-f', 'mini_httpd ${Version}', 'mini-httpd']],
    'apache-cgid': ['apache2', ['-v']],
    'apache-cgi': ['apache2', ['-v']],
    nginx: ['nginx', ['-v']],
    civetweb: ['dpkg-query', ['-W', '-f', 'civetweb ${Version}', 'civetweb']],
  };
  const [command, args] = commands[kind];
  const result = run(command, args);
  return `${result.stdout}${result.stderr}`.split('\n').find((line) => line.trim() !== '')?.trim();
}

// One request with curl, as a browser makes it. The raw header lines are
// kept as the server sent them.
// head: a HEAD request (curl -I) instead of a GET; headers: request header
// lines to add (curl passes the body on as it arrives, never decoded).
export function curlGet(url, { referer, root, head = false, headers: requestHeaders = [] }) {
  const body = path.join(root.top, 'curl-body');
  const headers = path.join(root.top, 'curl-headers');
  fs.rmSync(body, { force: true });
  fs.rmSync(headers, { force: true });
  const args = ['-sS', '--max-time', '20', '-o', body, '-D', headers, '-w', '%{http_code}'];
  if (head) args.push('-I');
  if (referer) args.push('-e', referer);
  for (const line of requestHeaders) args.push('-H', line);
  args.push(url);
  const result = run('curl', args, { timeout: 30000 });
  // A server may end the response once the stated length is delivered,
  // while export.cgi is still cleaning up (seen behind civetweb on a loaded
  // machine): the device is looked at once the request has ended.
  const deadline = Date.now() + 10000;
  while (cgiProcesses(root).length > 0) {
    if (Date.now() > deadline) throw new Error('export.cgi still runs 10 s after curl ended');
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
  }
  const lines = fs.existsSync(headers)
    ? fs.readFileSync(headers, 'utf8').split(/\r?\n/).filter((line) => line !== '')
    : [];
  return {
    exitCode: result.status,
    stderr: result.stderr,
    status: Number(result.stdout),
    statusLine: lines[0] ?? '',
    headerLines: lines.slice(1),
    header: (name) => {
      const line = lines.slice(1).find((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`));
      return line === undefined ? undefined : line.slice(name.length + 1);
    },
    body: fs.existsSync(body) ? fs.readFileSync(body) : Buffer.alloc(0),
  };
}

// Sends a GET of target that asks the server to close the connection after
// its answer.
function sendGet(socket, port, target, referer) {
  const lines = [`GET ${target} HTTP/1.1`, `Host: 127.0.0.1:${port}`, 'Connection: close'];
  if (referer) lines.push(`Referer: ${referer}`);
  socket.write(`${lines.join('\r\n')}\r\n\r\n`);
}

// The bytes a server sends for one request, read from the socket until it
// closes; for answers that curl only reports as errors.
export function rawGet(port, target, { referer } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    socket.setTimeout(20000);
    socket.once('connect', () => sendGet(socket, port, target, referer));
    socket.on('data', (data) => chunks.push(data));
    socket.once('timeout', () => {
      socket.destroy();
      reject(new Error('no end of the response within 20 s'));
    });
    socket.once('error', reject);
    socket.once('close', () => resolve(Buffer.concat(chunks)));
  });
}

// Settles with the promise, or fails after milliseconds.
export function within(milliseconds, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${milliseconds} ms`)),
                       milliseconds);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A GET with curl that runs beside the test, reading at most rate bytes a
// second, with the request header lines headers; settles with curl's exit
// code and message.
export function curlInBackground(url, { rate, output, headers = [] }) {
  const child = spawn('curl', ['-sS', '--max-time', '60', '--limit-rate', String(rate),
                               ...headers.flatMap((line) => ['-H', line]), '-o', output, url],
                      { stdio: ['ignore', 'ignore', 'pipe'] });
  children.add(child);
  let stderr = '';
  child.stderr.on('data', (data) => (stderr += data));
  return new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      children.delete(child);
      resolve({ exitCode: code ?? signal, stderr });
    });
  });
}

// The export.cgi processes started from this web root, found by their
// program file: every test has a root of its own.
export function cgiProcesses(root) {
  const program = path.join(root.www, 'cgi-bin/export.cgi');
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  });
}

// How far the process has read into file (its descriptor's position), or
// -1 when it has no descriptor open on it.
export function readPosition(pid, file) {
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      let target = '';
      try {
        target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        continue;
      }
      if (target !== file) continue;
      const info = fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8');
      return Number(/^pos:\s+(\d+)/m.exec(info)[1]);
    }
  } catch {}
  return -1;
}

// Waits (at most milliseconds) until an export.cgi of root has read at
// least bytes of file, then kills it with SIGKILL, in the middle of its
// download. Returns its process id.
export async function killCgiMidway(root, file, bytes, milliseconds = 20000) {
  const deadline = Date.now() + milliseconds;
  while (Date.now() < deadline) {
    for (const pid of cgiProcesses(root)) {
      if (readPosition(pid, file) >= bytes) {
        process.kill(pid, 'SIGKILL');
        return pid;
      }
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`no export.cgi read ${bytes} bytes of ${file} within ${milliseconds} ms`);
}

// true once no export.cgi of root runs any more, false after milliseconds.
export async function cgiGone(root, milliseconds) {
  const deadline = Date.now() + milliseconds;
  while (cgiProcesses(root).length > 0) {
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
}

// A GET on a socket of our own, read at the pace the test sets: for slow
// and cancelling browsers. The body is counted and hashed as it arrives.
export function openDownload(port, target, { referer } = {}) {
  const socket = net.connect({ host: '127.0.0.1', port });
  const download = {
    socket,
    head: '',
    bodyBytes: 0,
    hash: crypto.createHash('sha256'),
    // bytes a second, or Infinity
    rate: Infinity,
    closed: new Promise((resolve) => socket.once('close', resolve)),
  };
  let pending = Buffer.alloc(0);
  let started = Date.now();
  let counted = 0;
  download.setRate = (rate) => {
    download.rate = rate;
    started = Date.now();
    counted = 0;
    socket.resume();
  };
  socket.once('connect', () => sendGet(socket, port, target, referer));
  socket.on('error', () => {});
  socket.on('data', (data) => {
    if (download.head === '') {
      pending = Buffer.concat([pending, data]);
      const end = pending.indexOf('\r\n\r\n') >= 0 ? pending.indexOf('\r\n\r\n') + 4
                                                 : pending.indexOf('\n\n') >= 0
                                                 ? pending.indexOf('\n\n') + 2 : -1;
      if (end < 0) return;
      download.head = pending.subarray(0, end).toString('latin1');
      data = pending.subarray(end);
    }
    download.bodyBytes += data.length;
    download.hash.update(data);
    counted += data.length;
    if (download.rate !== Infinity) {
      const due = (counted / download.rate) * 1000 - (Date.now() - started);
      if (due > 0) {
        socket.pause();
        setTimeout(() => socket.resume(), due);
      }
    }
  });
  return download;
}

// Bytes in the regular files below folder that process pid holds open,
// deleted ones included: what a web server has spooled there.
export function openFileBytes(pid, folder) {
  let total = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (!fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(`${folder}/`)) continue;
      const status = fs.statSync(`/proc/${pid}/fd/${fd}`);
      if (status.isFile()) total += status.size;
    } catch {}
  }
  return total;
}

// openFileBytes over every process of the process group pgid: a server and
// the workers it started.
export function groupFileBytes(pgid, folder) {
  let total = 0;
  for (const name of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid) total += openFileBytes(Number(name), folder);
    } catch {}
  }
  return total;
}

// Waits until predicate() holds, polling; fails after milliseconds.
export async function until(predicate, milliseconds, what) {
  const deadline = Date.now() + milliseconds;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${milliseconds} ms`);
    await sleep(20);
  }
}
