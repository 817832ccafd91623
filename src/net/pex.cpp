/*
 * Collects signed peer descriptors to offer to a peer and takes in those a peer offers. Both
 * directions share the same limits on number and size, and the CNode argument is not used in
 * either. Received texts pass through CheckExchangedDescriptor before RememberExchangedMrwPeer
 * decides whether to keep them.
 */
#include "net/pex.h"

#include <nlohmann/json.hpp>

#include "core/timedata.h"
#include "net/mrwpeers.h"
#include "nostr/directory.h"
#include "nostr/nostrkey.h"
#include "nostr/seedpolicy.h"
#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

const size_t MAX_PEX_TEXTS = 20;
const size_t MAX_PEX_TEXT = 1024;

// The descriptor text checked for the key it names; the verified descriptor
// and its address on success.
bool CheckExchangedDescriptor(const std::string& strText, Descriptor& desc, std::string& strAddr)
{
    const secp256k1_context* ctx = MrwSecpContext();
    if (!ctx || strText.empty() || strText.size() > MAX_PEX_TEXT)
        return false;
    // Parsing without exceptions: bad JSON gives a discarded value, which is_object then refuses.
    const nlohmann::json j = nlohmann::json::parse(strText, nullptr, false);
    if (!j.is_object() || !j.contains("pubkey") || !j.at("pubkey").is_string())
        return false;
    const std::string strPubKey = j.at("pubkey").get<std::string>();
    unsigned char vchKey[32];
    // 64 hex digits fill the 32 key bytes exactly. The address is later derived from this same
    // key, so a text cannot vouch for another key's address.
    if (strPubKey.size() != 64 || !HexDecode(strPubKey, vchKey, sizeof(vchKey)) ||
        !VerifyDescriptor(ctx, strText, vchKey, desc))
        return false;
    strAddr = Address(vchKey);
    return !strAddr.empty();
}

} // namespace

std::vector<std::string> MrwPexCollect(CNode*)
{
    std::vector<std::string> vTexts;
    const std::string strOwn = MrwLocalDescriptor();
    if (!strOwn.empty())
        vTexts.push_back(strOwn);
    std::lock_guard<CMutex> lock(cs_mrwPeerCache);
    std::vector<CachedMrwPeer> vPeers;
    LoadCachedMrwPeers(vPeers);
    for (const CachedMrwPeer& peer : vPeers) {
        // The own descriptor counts too, leaving room for 19 peers when there is one.
        if (vTexts.size() >= MAX_PEX_TEXTS)
            break;
        if (!peer.desc.empty() && peer.desc.size() <= MAX_PEX_TEXT)
            vTexts.push_back(peer.desc);
    }
    return vTexts;
}

int MrwPexAccept(CNode*, const std::vector<std::string>& vDescriptors)
{
    if (!MrwSecpContext())
        return 0;
    const std::string strOwn = MrwLocalAddress();
    const int64 nNow = GetTime();
    int nKept = 0;
    // The limit is on texts looked at, not kept, so refused ones use it up as well.
    for (size_t i = 0; i < vDescriptors.size() && i < MAX_PEX_TEXTS; i++) {
        Descriptor desc;
        std::string strAddr;
        if (!CheckExchangedDescriptor(vDescriptors[i], desc, strAddr) || strAddr == strOwn ||
            !IsRelayAdvertisement(desc.meeting_node))
            continue;
        // A date further ahead than a clock can drift is not believed.
        if (desc.created > static_cast<uint64>(nNow + EVENT_MAX_AHEAD_SECONDS))
            continue;
        // The date check above also keeps desc.created small enough for the cast to int64.
        if (RememberExchangedMrwPeer(strAddr, desc.meeting_node, desc.enc, vDescriptors[i],
                                     static_cast<int64>(desc.created)))
            nKept++;
    }
    return nKept;
}
