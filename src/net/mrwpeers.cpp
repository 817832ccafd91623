/*
 * Keeps the peer cache as one JSON array that is read whole, changed in memory and written back
 * whole. Both recording functions take cs_mrwPeerCache, load the list, look the address up, edit
 * the list and save it, so concurrent updates cannot overwrite each other. Loading also filters:
 * expired or malformed entries vanish from the file at the next save. Position carries meaning,
 * since real connections go in at the front and hearsay at the back.
 */
#include "net/mrwpeers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "compat/platform.h"
#include "core/appdir.h"
#include "core/log.h"
#include "core/timedata.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/jsonbounds.h"

CMutex cs_mrwPeerCache(ELock::cs_mrwPeerCache);

namespace {

// A valid cache nests two levels deep, the array and its objects, so this refuses only text that
// could not be one.
const unsigned int MAX_FILE_DEPTH = 16;

std::string PeersPath()
{
    return PathJoin(GetAppDir(), MRW_PEERS_FILE);
}

// The three required members must be strings, since get<std::string>() throws on another type. A
// refused entry leaves peer untouched.
bool ParseEntry(const nlohmann::json& j, CachedMrwPeer& peer)
{
    if (!j.is_object())
        return false;
    for (const char* pszMember : {"mrw", "meeting", "enc"})
        if (!j.contains(pszMember) || !j.at(pszMember).is_string())
            return false;
    peer.addr = j.at("mrw").get<std::string>();
    peer.meeting = j.at("meeting").get<std::string>();
    peer.enc = j.at("enc").get<std::string>();
    // A missing or non-integer time becomes 0, which lies before the age cutoff, so
    // LoadCachedMrwPeers drops the entry.
    peer.seen = j.contains("seen") && j.at("seen").is_number_integer() ? j.at("seen").get<int64>() : 0;
    peer.desc = j.contains("desc") && j.at("desc").is_string() ? j.at("desc").get<std::string>() : "";
    return true;
}

void WriteCachedMrwPeers(const std::vector<CachedMrwPeer>& vPeers)
{
    nlohmann::json jList = nlohmann::json::array();
    for (const CachedMrwPeer& peer : vPeers) {
        nlohmann::json j = {{"mrw", peer.addr}, {"meeting", peer.meeting}, {"enc", peer.enc}, {"seen", peer.seen}};
        if (!peer.desc.empty())
            j["desc"] = peer.desc;
        jList.push_back(std::move(j));
    }
    std::string strText;
    // dump() throws on text that is not valid UTF-8. Returning here leaves the previous file in
    // place.
    try {
        strText = jList.dump(2);
    } catch (const std::exception&) {
        error("mrwpeers: an entry is not valid text, %s not written", MRW_PEERS_FILE);
        return;
    }
    if (!WriteFileAtomically(PeersPath(), strText + "\n", false))
        error("mrwpeers: cannot write %s", PeersPath().c_str());
}

} // namespace

void LoadCachedMrwPeers(std::vector<CachedMrwPeer>& vOut)
{
    vOut.clear();
    std::string strText;
    bool fMissing = false;
    if (!ReadFileUpTo(PeersPath(), MAX_MRW_PEERS_FILE, strText, fMissing)) {
        if (!fMissing)
            OutputDebugStringF("mrwpeers: cache unreadable, starting empty\n");
        return;
    }
    // With exceptions off, a failed parse yields a discarded value. Text nested too deeply is
    // given the same value, so one test below covers both.
    const nlohmann::json jList = JsonNestingWithin(strText, MAX_FILE_DEPTH)
                                     ? nlohmann::json::parse(strText, nullptr, false)
                                     : nlohmann::json(nlohmann::json::value_t::discarded);
    if (jList.is_discarded() || !jList.is_array()) {
        OutputDebugStringF("mrwpeers: cache unreadable, starting empty\n");
        return;
    }
    const int64 nOldest = GetTime() - MRW_PEER_MAX_AGE;
    // A bad entry is skipped alone and does not spoil the rest. At time 1,000,000 the cutoff is
    // 395,200: an entry seen then stays, one seen at 395,199 goes.
    for (const nlohmann::json& j : jList) {
        CachedMrwPeer peer;
        if (vOut.size() < MAX_CACHED_MRW_PEERS && ParseEntry(j, peer) && peer.seen >= nOldest)
            vOut.push_back(std::move(peer));
    }
}

void RememberMrwPeer(const std::string& strAddr, const std::string& strMeeting, const unsigned char* pchEnc,
                     const std::string& strDesc)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerCache);
    std::vector<CachedMrwPeer> vPeers;
    LoadCachedMrwPeers(vPeers);
    CachedMrwPeer peer{strAddr, strMeeting, HexEncode(pchEnc, 32), GetTime(), strDesc};
    auto it = std::find_if(vPeers.begin(), vPeers.end(), [&](const CachedMrwPeer& p) { return p.addr == strAddr; });
    if (it != vPeers.end()) {
        // Copied before the erase, which invalidates the iterator.
        if (peer.desc.empty())
            peer.desc = it->desc;
        vPeers.erase(it);
    }
    vPeers.insert(vPeers.begin(), std::move(peer));
    // A known peer was erased first, so only a new one can make 51; the entry at the back then
    // goes.
    if (vPeers.size() > MAX_CACHED_MRW_PEERS)
        vPeers.resize(MAX_CACHED_MRW_PEERS);
    WriteCachedMrwPeers(vPeers);
}

bool RememberExchangedMrwPeer(const std::string& strAddr, const std::string& strMeeting, const std::string& strEnc,
                              const std::string& strDesc, int64 nCreated)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerCache);
    std::vector<CachedMrwPeer> vPeers;
    LoadCachedMrwPeers(vPeers);
    auto it = std::find_if(vPeers.begin(), vPeers.end(), [&](const CachedMrwPeer& p) { return p.addr == strAddr; });
    if (it != vPeers.end()) {
        // The kept descriptor's date, read without checking its signature
        // again: it was checked when it was taken.
        int64 nKeptCreated = -1;
        // Text that does not parse leaves nKeptCreated at -1, so seen alone decides. With a kept
        // date of 500 and seen at 800, a descriptor created at 700 is refused and one at 801 is
        // taken.
        const nlohmann::json jKept = nlohmann::json::parse(it->desc, nullptr, false);
        if (jKept.is_object() && jKept.contains("created") && jKept.at("created").is_number_unsigned())
            nKeptCreated = static_cast<int64>(jKept.at("created").get<uint64>());
        // A peer reached since counts as dated by that connection: an old
        // descriptor played back never redirects it.
        if (nCreated <= std::max(nKeptCreated, it->seen))
            return false;
        // The entry keeps its place and its seen time, so hearsay neither moves a peer forward nor
        // makes it look freshly reached.
        it->meeting = strMeeting;
        it->enc = strEnc;
        it->desc = strDesc;
    } else {
        // Loading has already dropped expired entries, so their places count as free here.
        if (vPeers.size() >= MAX_CACHED_MRW_PEERS)
            return false;
        // Never reached: dated by its descriptor, so it ages out like one.
        vPeers.push_back(CachedMrwPeer{strAddr, strMeeting, strEnc, nCreated, strDesc});
    }
    WriteCachedMrwPeers(vPeers);
    return true;
}
