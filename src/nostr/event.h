// Nostr events as this node publishes them: the basic event format of the
// Nostr protocol (NIP-01), signed with BIP-340 Schnorr signatures by the
// node's identity key.
//
// The id is SHA-256 of the compact JSON text of
//   [0, pubkey, created_at, kind, tags, content]
// and relays recompute it from what they receive with JavaScript's
// JSON.stringify, so the text must come out byte for byte as that does:
// quotes, backslashes and \b \f \n \r \t escaped, everything else above
// U+001F written as UTF-8. Two kinds of text cannot be signed that way and
// are refused: bytes that are not valid UTF-8 (JSON cannot carry them), and
// other control characters (the protocol asks for them raw, which no JSON
// parser accepts, while JSON.stringify escapes them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <secp256k1.h>

class CNostrKey;

// The kinds this system publishes (parameterised replaceable events), each
// with the "d" tag naming its record type.
static const int NOSTR_KIND_DESCRIPTOR = 38501;
static const int NOSTR_KIND_RELAY = 38502;
static const int NOSTR_KIND_POOL = 38503;
static const char* const MRW_DESC_DTAG = "mrw-descriptor-2";
static const char* const MRW_RELAY_DTAG = "mrw-relay-2";
static const char* const MRW_POOL_DTAG = "mrw-pool-2";

typedef std::vector<std::vector<std::string>> NostrTags;

// Whether str can go into a signed event: valid UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF) with no control character other than
// \b \t \n \f \r.
bool IsEventText(const std::string& str);

// The compact JSON text the id is the hash of. Empty when a tag or the
// content is not event text.
std::string EventCommitment(const std::string& strPubKeyHex, int64_t nCreatedAt, int nKind, const NostrTags& vTags,
                            const std::string& strContent);

// Whether a received event is what its author signed: the id is the hash
// of its commitment and the signature verifies under its pubkey. Nothing
// throws.
bool VerifyEvent(const secp256k1_context* ctx, const nlohmann::json& event);

// Builds and signs an event dated now with key's identity. False, with
// eventOut untouched, when the key is not ready, a tag or the content is not
// event text, or signing fails.
bool BuildSignedEvent(const CNostrKey& key, int nKind, const NostrTags& vTags, const std::string& strContent,
                      nlohmann::json& eventOut);
