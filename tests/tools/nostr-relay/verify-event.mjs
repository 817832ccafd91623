// Checks Nostr events made elsewhere against nostr-tools, a client that
// shares no code with ours.
//
//   node verify-event.mjs < events.jsonl
//
// Reads one event JSON per line and prints one line for each: "ok", or
// "bad <reason>". Exits 0 when every line was ok, 1 otherwise.
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { validateEvent, verifyEvent } from 'nostr-tools/pure';

// The id is recomputed here as well as inside verifyEvent so that a wrong
// id is told apart from a wrong signature, with the id it should have been.
function expectedId(event) {
  const serialized = JSON.stringify([0, event.pubkey, event.created_at, event.kind, event.tags, event.content]);
  return createHash('sha256').update(serialized, 'utf8').digest('hex');
}

function check(line) {
  let event;
  try {
    event = JSON.parse(line);
  } catch (e) {
    return `bad json: ${e.message}`;
  }
  if (!validateEvent(event)) return 'bad shape: not an event with pubkey, created_at, kind, tags and content';
  if (typeof event.id !== 'string' || typeof event.sig !== 'string') return 'bad shape: id and sig must be strings';
  const id = expectedId(event);
  if (event.id !== id) return `bad id: expected ${id}`;
  if (!verifyEvent(event)) return 'bad signature';
  return 'ok';
}

let allOk = true;
for await (const line of createInterface({ input: process.stdin, crlfDelay: Infinity })) {
  const verdict = check(line);
  if (verdict !== 'ok') allOk = false;
  process.stdout.write(`${verdict}\n`);
}
process.exitCode = allOk ? 0 : 1;
