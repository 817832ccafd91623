// A Nostr relay on loopback for tests, built on the @nostr-relay packages.
//
//   node relay.mjs [--port N] [--tls-cert FILE --tls-key FILE] [--db FILE|:memory:]
//
// Binds 127.0.0.1 only (port 0, the default, takes any free port), prints
// "nostr-relay: listening on port N" once it accepts connections, serves
// wss:// when given a certificate and key, and exits 0 on SIGTERM or SIGINT.
// Events live in memory unless --db names a file.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';
import { LogLevel } from '@nostr-relay/common';
import { NostrRelay } from '@nostr-relay/core';
import { EventRepositorySqlite } from '@nostr-relay/event-repository-sqlite';
import { Validator } from '@nostr-relay/validator';
import { WebSocketServer } from 'ws';

function usage(message) {
  process.stderr.write(`nostr-relay: ${message}\n` +
    'usage: node relay.mjs [--port N] [--tls-cert FILE --tls-key FILE] [--db FILE|:memory:]\n');
  process.exit(2);
}

let args;
try {
  ({ values: args } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      'tls-cert': { type: 'string' },
      'tls-key': { type: 'string' },
      db: { type: 'string', default: ':memory:' },
    },
  }));
} catch (e) {
  usage(e.message);
}
const port = Number(args.port);
if (!/^\d+$/.test(args.port) || port > 65535) usage(`bad port ${args.port}`);
if (!args['tls-cert'] !== !args['tls-key']) usage('--tls-cert and --tls-key go together');

// Library messages go to stderr so that stdout carries the ready line alone.
const logger = {
  setLogLevel() {},
  debug() {},
  info() {},
  warn: (...a) => console.error('nostr-relay:', ...a),
  error: (...a) => console.error('nostr-relay:', ...a),
};

const repository = new EventRepositorySqlite(args.db);
await repository.init();
// Both caches answer from earlier results: a repeated REQ within a second
// returned an already replaced event, and an id first seen with a bad
// signature stayed refused when it came back correctly signed.
const relay = new NostrRelay(repository, {
  logger,
  logLevel: LogLevel.WARN,
  filterResultCacheTtl: 0,
  eventHandlingResultCacheTtl: 0,
});
const validator = new Validator();

// A rejected EVENT or REQ must still get the answer its sender waits for;
// only what cannot be tied to an event id or a subscription gets a NOTICE.
function rejectionFor(data, reason) {
  let message;
  try {
    message = JSON.parse(data.toString());
  } catch {
    return ['NOTICE', reason];
  }
  if (Array.isArray(message)) {
    const [type, second] = message;
    if (type === 'EVENT' && typeof second?.id === 'string') return ['OK', second.id, false, reason];
    if (type === 'REQ' && typeof second === 'string') return ['CLOSED', second, reason];
  }
  return ['NOTICE', reason];
}

async function handle(ws, data) {
  let message;
  try {
    message = await validator.validateIncomingMessage(data);
  } catch (e) {
    const reason = e.message.startsWith('invalid:') ? e.message : `invalid: ${e.message}`;
    ws.send(JSON.stringify(rejectionFor(data, reason)));
    return;
  }
  try {
    await relay.handleMessage(ws, message);
  } catch (e) {
    ws.send(JSON.stringify(['NOTICE', `error: ${e.message}`]));
  }
}

const tls = Boolean(args['tls-cert']);
const server = tls
  ? https.createServer({ cert: readFileSync(args['tls-cert']), key: readFileSync(args['tls-key']) })
  : http.createServer();
server.on('request', (_req, res) => {
  res.writeHead(426, { 'Content-Type': 'text/plain' });
  res.end('nostr-relay: WebSocket only\n');
});
const wss = new WebSocketServer({ server });
wss.on('connection', (ws, req) => {
  relay.handleConnection(ws, req.socket.remoteAddress);
  // Messages of one connection are handled one after another, so a REQ
  // sent right after an EVENT sees that event and answers come in order.
  let queue = Promise.resolve();
  ws.on('message', data => {
    queue = queue.then(() => handle(ws, data));
  });
  ws.on('close', () => relay.handleDisconnect(ws));
  ws.on('error', e => logger.warn(e.message));
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`nostr-relay: listening on port ${server.address().port}\n`);
});
// ws passes the server's errors (a port in use) on to the WebSocketServer.
wss.on('error', e => {
  console.error(`nostr-relay: ${e.message}`);
  process.exit(1);
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  for (const ws of wss.clients) ws.terminate();
  wss.close();
  server.closeAllConnections();
  await new Promise(resolve => server.close(resolve));
  await relay.destroy();
  await repository.destroy();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
