// A web server of the test's own that answers a download and cuts it short,
// framed in each way a web server in front of export.cgi may frame it, and
// keeps every request it gets: what the browsers make of a cut-short
// download, and what they send to resume it, measured without a CGI.
//   GET /page/FRAMING   a device page whose #export link is /cut/FRAMING
//   GET /cut/FRAMING    an attachment of `size` bytes, cut after half
// The connection is closed cleanly after the half, as a server closes it
// when its CGI dies; what a request asks for (Range) is not served: every
// answer is a 200, as export.cgi behind any server answers.
import crypto from 'node:crypto';
import net from 'node:net';
import zlib from 'node:zlib';

export const framings = {
  // Content-Length stated, as export.cgi states it.
  length: (body) => ({ headers: [`Content-Length: ${body.length}`], bytes: body }),
  // The same, offering ranges, as lighttpd does for a CGI's response that it
  // had whole before it sent the header lines.
  'length, ranges': (body) => ({ headers: [`Content-Length: ${body.length}`,
                                           'Accept-Ranges: bytes'], bytes: body }),
  // Chunked without a stated length; the last chunk never comes.
  chunked: (body) => ({
    headers: ['Transfer-Encoding: chunked'],
    bytes: Buffer.concat([Buffer.from(`${body.length.toString(16)}\r\n`), body]),
  }),
  // No length and no chunks: the body ends where the connection ends.
  'no length': (body) => ({ headers: [], bytes: body }),
  // Compressed with the compressed length stated, as a compressing server
  // sends it.
  'gzip, length': (body) => {
    const gzipped = zlib.gzipSync(body);
    return { headers: ['Content-Encoding: gzip', `Content-Length: ${gzipped.length}`],
             bytes: gzipped };
  },
};

const slug = (framing) => framing.replace(/[^a-z]+/g, '-');

export async function startCutShortServer({ size = 1 << 20 } = {}) {
  // Text-like bytes, which a compressing server would shrink.
  const body = Buffer.from(crypto.randomBytes(size / 2).toString('hex'));
  const requests = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = '';
    socket.on('data', (data) => {
      pending += data.toString('latin1');
      const end = pending.indexOf('\r\n\r\n');
      if (end < 0) return;
      const [requestLine, ...lines] = pending.slice(0, end).split('\r\n');
      pending = '';
      const header = (name) => lines.find((line) => line.toLowerCase().startsWith(`${name}:`))
        ?.slice(name.length + 1).trim();
      const [method, target] = requestLine.split(' ');
      answer(socket, method, decodeURIComponent(target), header);
    });
  });

  function answer(socket, method, target, header) {
    const page = /^\/page\/(.+)$/.exec(target);
    if (page) {
      const html = `<!doctype html>\n<title>Device 7</title>\n` +
                   `<a id="export" href="/cut/${page[1]}">Download the export</a>\n`;
      socket.end(`HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n` +
                 `Content-Length: ${Buffer.byteLength(html)}\r\nConnection: close\r\n\r\n${html}`);
      return;
    }
    const framing = Object.keys(framings).find((name) => target === `/cut/${slug(name)}`);
    if (!framing) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    requests.push({ framing, method, range: header('range') ?? null,
                    ifRange: header('if-range') ?? null });
    const { headers, bytes } = framings[framing](body);
    socket.write(['HTTP/1.1 200 OK', 'Content-Type: application/octet-stream',
                  'Content-Disposition: attachment; filename="report.dat"', ...headers,
                  'Connection: close', '', ''].join('\r\n'));
    socket.write(bytes.subarray(0, bytes.length >> 1));
    // Long enough for the browser to have begun the download.
    setTimeout(() => socket.end(), 300);
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    size: body.length,
    pageUrl: (framing) => `${origin}/page/${slug(framing)}`,
    downloadUrl: (framing) => `${origin}/cut/${slug(framing)}`,
    // The requests for one framing's download so far.
    requests: (framing) => requests.filter((request) => request.framing === framing),
    stop: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}
