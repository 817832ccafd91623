/*
 * Turns event fields into the text that is hashed, signs that hash for outgoing events, and checks
 * both hash and signature for received ones. BuildSignedEvent goes through EventCommitment, which
 * refuses text that IsEventText rejects. VerifyEvent builds the same six-element array from the
 * received JSON values instead. Element order and compact output must agree in both, or ids stop
 * matching.
 */
#include "nostr/event.h"

#include <cstring>
#include <openssl/sha.h>

#include "core/random.h"
#include "core/timedata.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"
#include "transport/schnorr.h"

namespace {

// The length of the UTF-8 sequence starting at str[i] when it is a valid
// one, else 0.
size_t Utf8SequenceLength(const std::string& str, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(str[i]);
    size_t nLen;
    unsigned int nCode;
    if (c < 0x80)
        return 1;
    // 0xc0 and 0xc1 could only start overlong forms, and 0xf5 upwards only code points past
    // U+10FFFF, so these lead bytes fall through to 0, as do stray continuation bytes.
    if (c >= 0xc2 && c <= 0xdf) {
        nLen = 2;
        nCode = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        nLen = 3;
        nCode = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        nLen = 4;
        nCode = c & 0x07;
    } else {
        return 0;
    }
    // The caller keeps i below str.size(), so the subtraction cannot wrap. A sequence cut off by
    // the end of the string is refused before its missing bytes are read.
    if (str.size() - i < nLen)
        return 0;
    for (size_t k = 1; k < nLen; k++) {
        const unsigned char cNext = static_cast<unsigned char>(str[i + k]);
        if ((cNext & 0xc0) != 0x80)
            return 0;
        nCode = nCode << 6 | (cNext & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    const unsigned int nMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // nMin is indexed by sequence length. For example, e0 80 80 decodes to 0, below 0x800; ed a0
    // 80 gives the surrogate 0xd800; f4 90 80 80 gives 0x110000, past the limit.
    if (nCode < nMin[nLen] || (nCode >= 0xd800 && nCode <= 0xdfff) || nCode > 0x10ffff)
        return 0;
    return nLen;
}

bool IsAllowedControl(char c)
{
    return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

bool IsEventText(const std::string& str)
{
    // Stepping by whole sequences means the control test sees lead bytes only. An empty string
    // passes.
    for (size_t i = 0; i < str.size();) {
        if (static_cast<unsigned char>(str[i]) < 0x20 && !IsAllowedControl(str[i]))
            return false;
        const size_t nLen = Utf8SequenceLength(str, i);
        if (nLen == 0)
            return false;
        i += nLen;
    }
    return true;
}

std::string EventCommitment(const std::string& strPubKeyHex, int64_t nCreatedAt, int nKind, const NostrTags& vTags,
                            const std::string& strContent)
{
    if (!IsEventText(strContent))
        return std::string();
    for (const std::vector<std::string>& vTag : vTags)
        for (const std::string& str : vTag)
            if (!IsEventText(str))
                return std::string();
    // The leading 0 makes the library read this list as an array, not as an object of pairs.
    // dump() without an indent adds no whitespace, and an empty vTags still contributes [].
    const nlohmann::json commitment = {0, strPubKeyHex, nCreatedAt, nKind, vTags, strContent};
    return commitment.dump();
}

bool BuildSignedEvent(const CNostrKey& key, int nKind, const NostrTags& vTags, const std::string& strContent,
                      nlohmann::json& eventOut)
{
    if (!key.IsReady())
        return false;
    // The time is read once because the hashed text and the published created_at must be the same
    // number.
    const int64_t nCreatedAt = GetTime();
    const std::string strPubKey = HexEncode(key.vchIdentityPublic, sizeof(key.vchIdentityPublic));
    const std::string strCommitment = EventCommitment(strPubKey, nCreatedAt, nKind, vTags, strContent);
    if (strCommitment.empty())
        return false;
    unsigned char vchId[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(strCommitment.data()), strCommitment.size(), vchId);
    // The auxiliary randomness changes the signature from one signing to the next, but not the id.
    unsigned char vchAux[32];
    GetRandBytes(vchAux, sizeof(vchAux));
    unsigned char vchSig[SCHNORR_SIG_SIZE];
    if (!SchnorrSign32(key.Context(), key.vchIdentitySecret, vchId, vchAux, vchSig))
        return false;
    // The event is assembled in a local and moved out last, so a failure or exception before then
    // leaves eventOut as it was.
    nlohmann::json event = nlohmann::json::object();
    event["id"] = HexEncode(vchId, sizeof(vchId));
    event["pubkey"] = strPubKey;
    event["created_at"] = nCreatedAt;
    event["kind"] = nKind;
    event["tags"] = vTags;
    event["content"] = strContent;
    event["sig"] = HexEncode(vchSig, sizeof(vchSig));
    eventOut = std::move(event);
    return true;
}

bool VerifyEvent(const secp256k1_context* ctx, const nlohmann::json& event)
{
    try {
        if (!ctx || !event.is_object())
            return false;
        for (const char* pszMember : {"id", "pubkey", "created_at", "kind", "tags", "content", "sig"})
            if (!event.contains(pszMember))
                return false;
        const nlohmann::json& jTags = event.at("tags");
        if (!event.at("id").is_string() || !event.at("pubkey").is_string() || !event.at("sig").is_string() ||
            !event.at("created_at").is_number_integer() || !event.at("kind").is_number_integer() ||
            !jTags.is_array() || !event.at("content").is_string())
            return false;
        for (const nlohmann::json& jTag : jTags) {
            if (!jTag.is_array())
                return false;
            for (const nlohmann::json& jValue : jTag)
                if (!jValue.is_string())
                    return false;
        }
        const std::string strId = event.at("id").get<std::string>();
        const std::string strPubKey = event.at("pubkey").get<std::string>();
        const std::string strSig = event.at("sig").get<std::string>();
        unsigned char vchId[32], vchPubKey[32], vchSig[SCHNORR_SIG_SIZE];
        // The lengths are checked before decoding because the three buffers have fixed sizes.
        if (strId.size() != 64 || strPubKey.size() != 64 || strSig.size() != 2 * SCHNORR_SIG_SIZE ||
            !HexDecode(strId, vchId, 32) || !HexDecode(strPubKey, vchPubKey, 32) ||
            !HexDecode(strSig, vchSig, sizeof(vchSig)))
            return false;
        // The values are hashed as received, without converting them to C++ types first. dump()
        // throws on invalid UTF-8, which the handler below turns into false.
        const std::string strCommitment = nlohmann::json::array({0, event.at("pubkey"), event.at("created_at"),
                                                                 event.at("kind"), jTags, event.at("content")})
                                              .dump();
        unsigned char vchHash[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(strCommitment.data()), strCommitment.size(), vchHash);
        // Both tests are needed: the hash ties the id to the fields, and the signature ties the id
        // to the pubkey. A wrong id skips the costlier signature check.
        return memcmp(vchHash, vchId, 32) == 0 && SchnorrVerify32(ctx, vchPubKey, vchId, vchSig);
    } catch (const std::exception&) {
        return false;
    }
}
