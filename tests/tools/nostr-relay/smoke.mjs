// Starts relay.mjs on a free loopback port and drives it the way our tests
// will: publish, query back, refuse what is broken, stop on SIGTERM.
//
//   node smoke.mjs          over ws://
//   node smoke.mjs --tls    over wss:// with a certificate from make-test-ca.sh,
//                           and only a client trusting that CA gets through
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { finalizeEvent, generateSecretKey } from 'nostr-tools/pure';
import WebSocket from 'ws';

// nostr-tools signs with the global Web Crypto, which Debian 12's Node 18
// does not set up by itself.
globalThis.crypto ??= webcrypto;

const here = dirname(fileURLToPath(import.meta.url));
const tls = process.argv.includes('--tls');
const work = mkdtempSync(join(tmpdir(), 'nostr-relay-smoke-'));
let relay;

function finish(code, message) {
  if (message) console.error(`FAIL: ${message}`);
  relay?.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
  process.exit(code);
}
// A failed check at the top level would end this process and orphan the relay.
process.on('uncaughtException', e => finish(1, e.stack ?? String(e)));
setTimeout(() => finish(1, 'timed out after 25 s'), 25000);

const relayArgs = [join(here, 'relay.mjs'), '--port', '0'];
let ca;
if (tls) {
  execFileSync(join(here, '..', 'make-test-ca.sh'), [work], { stdio: 'inherit' });
  ca = join(work, 'ca.pem');
  relayArgs.push('--tls-cert', join(work, 'server.pem'), '--tls-key', join(work, 'server.key'));
}
relay = spawn(process.execPath, relayArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
const exited = new Promise(resolve => relay.on('exit', (code, signal) => resolve({ code, signal })));
const stdout = createInterface({ input: relay.stdout });
const port = await new Promise((resolve, reject) => {
  stdout.once('line', line => {
    const m = /^nostr-relay: listening on port (\d+)$/.exec(line);
    m ? resolve(Number(m[1])) : reject(new Error(`unexpected first line: ${line}`));
  });
  relay.once('exit', code => reject(new Error(`relay exited with ${code} before it was ready`)));
});
const extraLines = [];
stdout.on('line', line => extraLines.push(line));
const url = `${tls ? 'wss' : 'ws'}://127.0.0.1:${port}`;

function connect(options = {}) {
  const ws = new WebSocket(url, options);
  const inbox = [];
  const waiting = [];
  ws.on('message', data => {
    const message = JSON.parse(data.toString());
    waiting.length ? waiting.shift()(message) : inbox.push(message);
  });
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve({
      send: message => ws.send(JSON.stringify(message)),
      next: () => (inbox.length ? Promise.resolve(inbox.shift()) : new Promise(r => waiting.push(r))),
      close: () => ws.close(),
    }));
    ws.once('error', reject);
  });
}

async function refused(options) {
  try {
    (await connect(options)).close();
  } catch (e) {
    return e.code ?? e.message;
  }
  return null;
}

if (tls) {
  assert.ok(await refused({}), 'a client without the test CA must be refused');
  assert.equal(await refused({ ca: readFileSync(ca), servername: 'other.invalid' }),
    'ERR_TLS_CERT_ALTNAME_INVALID', 'a client checking another host name must be refused');
  assert.equal(await refused({ ca: readFileSync(ca), servername: 'localhost' }), null,
    'the certificate must hold for localhost');
  // OpenSSL clients, like the node's, find the CA through SSL_CERT_FILE.
  const sClient = (env, host) => spawnSync('openssl', ['s_client', '-connect', `127.0.0.1:${port}`,
    '-verify_return_error', '-verify_hostname', host], { input: '', env: { ...process.env, ...env } }).status;
  assert.equal(sClient({ SSL_CERT_FILE: ca }, 'localhost'), 0, 'openssl trusting the test CA must connect');
  assert.notEqual(sClient({ SSL_CERT_FILE: ca }, 'other.invalid'), 0, 'openssl checking another host name must fail');
  assert.notEqual(sClient({ SSL_CERT_FILE: '/dev/null' }, 'localhost'), 0, 'openssl without the test CA must fail');
  console.log('ok - TLS: only a client trusting the test CA and checking localhost gets through');
}

const client = await connect(tls ? { ca: readFileSync(ca) } : {});
const secretKey = generateSecretKey();
// Through JSON, as the relay sees it: finalizeEvent also marks the object
// with a symbol that would never come back.
const event = JSON.parse(JSON.stringify(finalizeEvent({
  kind: 1,
  created_at: Math.floor(Date.now() / 1000),
  tags: [['t', 'marrowin']],
  content: 'smoke "test"\n\\ done',
}, secretKey)));

client.send(['EVENT', event]);
assert.deepEqual(await client.next(), ['OK', event.id, true, '']);
console.log('ok - a signed event is accepted');

client.send(['REQ', 'q', { ids: [event.id] }]);
assert.deepEqual(await client.next(), ['EVENT', 'q', event]);
assert.deepEqual(await client.next(), ['EOSE', 'q']);
client.send(['CLOSE', 'q']);
console.log('ok - it is returned by a REQ for its id, then EOSE');

const other = finalizeEvent({ kind: 1, created_at: event.created_at, tags: [], content: 'forged' }, secretKey);
const forged = { ...other, sig: (other.sig[0] === '0' ? '1' : '0') + other.sig.slice(1) };
client.send(['EVENT', forged]);
const [type, id, accepted, reason] = await client.next();
assert.deepEqual([type, id, accepted], ['OK', forged.id, false]);
assert.match(reason, /^invalid: /);
console.log(`ok - a broken signature is refused: ${reason}`);

client.send(['EVENT', { ...event, id: 'not hex' }]);
const notHex = await client.next();
assert.deepEqual(notHex.slice(0, 3), ['OK', 'not hex', false]);
assert.match(notHex[3], /^invalid: /);
client.send(['REQ', 'bad', { kinds: 'one' }]);
const closed = await client.next();
assert.deepEqual(closed.slice(0, 2), ['CLOSED', 'bad']);
assert.match(closed[2], /^invalid: /);
console.log('ok - malformed EVENT and REQ get OK false and CLOSED');

relay.kill('SIGTERM');
assert.deepEqual(await exited, { code: 0, signal: null });
assert.deepEqual(extraLines, [], 'the ready line is the only line on stdout');
console.log('ok - SIGTERM stops the relay with exit code 0');
finish(0);
