#include "transport/descriptor.h"

#include <cstring>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "transport/address.h"
#include "transport/jsonbounds.h"
#include "transport/schnorr.h"

namespace {

const char* const pszDescriptorTag = ".mrw-descriptor-v2";
const size_t DESCRIPTOR_TAG_CHARS = 18;
const int DESCRIPTOR_VERSION = 2;

} // namespace

void DescriptorDigest(const unsigned char* pchKey, const std::string& enc, const std::string& meeting_node,
                      uint64_t created, unsigned char* pchOut)
{
    std::vector<unsigned char> vch;
    vch.reserve(DESCRIPTOR_TAG_CHARS + MRW_KEY_SIZE + enc.size() + meeting_node.size() + 8);
    vch.insert(vch.end(), pszDescriptorTag, pszDescriptorTag + DESCRIPTOR_TAG_CHARS);
    vch.insert(vch.end(), pchKey, pchKey + MRW_KEY_SIZE);
    vch.insert(vch.end(), enc.begin(), enc.end());
    vch.insert(vch.end(), meeting_node.begin(), meeting_node.end());
    for (int nShift = 56; nShift >= 0; nShift -= 8)
        vch.push_back(static_cast<unsigned char>(created >> nShift));
    SHA256(vch.data(), vch.size(), pchOut);
}

bool IsChannelKeyText(const std::string& enc)
{
    return enc.size() == 2 * MRW_KEY_SIZE && enc.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string SignDescriptor(const secp256k1_context* ctx, const unsigned char* pchSecret, const std::string& enc,
                           const std::string& meeting_node, uint64_t created)
{
    if (!IsChannelKeyText(enc))
        return std::string();
    unsigned char vchPubKey[MRW_KEY_SIZE];
    unsigned char vchDigest[32];
    unsigned char vchSig[SCHNORR_SIG_SIZE];
    if (!SchnorrPublicKey(ctx, pchSecret, vchPubKey))
        return std::string();
    DescriptorDigest(vchPubKey, enc, meeting_node, created, vchDigest);
    if (!SchnorrSign32(ctx, pchSecret, vchDigest, nullptr, vchSig))
        return std::string();

    try {
        // nlohmann's object keeps its members sorted by key, which is the
        // order the document is written in.
        nlohmann::json doc = nlohmann::json::object();
        doc["created"] = created;
        doc["enc"] = enc;
        doc["meeting_node"] = meeting_node;
        doc["pubkey"] = HexEncode(vchPubKey, sizeof(vchPubKey));
        doc["sig"] = HexEncode(vchSig, sizeof(vchSig));
        doc["v"] = DESCRIPTOR_VERSION;
        return doc.dump();
    } catch (const std::exception&) {
        // Only text that is not UTF-8 fails to serialise (or memory runs out).
        return std::string();
    }
}

bool VerifyDescriptor(const secp256k1_context* ctx, const std::string& str, const unsigned char* pchExpectedKey,
                      Descriptor& out)
{
    if (str.size() > MAX_DESCRIPTOR_TEXT || !JsonNestingWithin(str, MAX_DESCRIPTOR_DEPTH))
        return false;

    Descriptor desc;
    std::string strPubKey;
    std::string strSig;
    try {
        const nlohmann::json doc = nlohmann::json::parse(str, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            return false;
        for (const char* pszMember : {"pubkey", "enc", "meeting_node", "created", "sig"})
            if (!doc.contains(pszMember))
                return false;
        const nlohmann::json& jPubKey = doc.at("pubkey");
        const nlohmann::json& jEnc = doc.at("enc");
        const nlohmann::json& jMeetingNode = doc.at("meeting_node");
        const nlohmann::json& jSig = doc.at("sig");
        const nlohmann::json& jCreated = doc.at("created");
        if (!jPubKey.is_string() || !jEnc.is_string() || !jMeetingNode.is_string() || !jSig.is_string())
            return false;
        // The parser stores every integer without a sign as unsigned; a sign,
        // a fraction, an exponent or a value past 2^64 - 1 is something else.
        if (!jCreated.is_number_unsigned())
            return false;
        strPubKey = jPubKey.get<std::string>();
        strSig = jSig.get<std::string>();
        desc.enc = jEnc.get<std::string>();
        desc.meeting_node = jMeetingNode.get<std::string>();
        desc.created = jCreated.get<uint64_t>();
    } catch (const std::exception&) {
        return false;
    }

    if (!IsChannelKeyText(desc.enc))
        return false;
    if (strPubKey.size() != 2 * MRW_KEY_SIZE || !HexDecode(strPubKey, desc.pubkey.data(), MRW_KEY_SIZE) ||
        memcmp(desc.pubkey.data(), pchExpectedKey, MRW_KEY_SIZE) != 0)
        return false;
    unsigned char vchSig[SCHNORR_SIG_SIZE];
    if (strSig.size() != 2 * SCHNORR_SIG_SIZE || !HexDecode(strSig, vchSig, SCHNORR_SIG_SIZE))
        return false;

    unsigned char vchDigest[32];
    DescriptorDigest(pchExpectedKey, desc.enc, desc.meeting_node, desc.created, vchDigest);
    if (!SchnorrVerify32(ctx, pchExpectedKey, vchDigest, vchSig))
        return false;

    out = std::move(desc);
    return true;
}
