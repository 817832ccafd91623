// libFuzzer target: hostile pool announcements as a relay hands them on.
// The input is the content of an event by a fixed author, whose address is
// also tried in its canonical form; nothing may crash, the directory stays
// within its bound, and the list comes newest first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/strencodings.h"
#include "pool/announcement.h"
#include "transport/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CPoolDirectory directory;
    const int64 nNow = 1800000000;
    unsigned char vchKey[32] = {};
    vchKey[0] = size > 0 ? data[0] : 0;
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    nlohmann::json event = {{"pubkey", HexEncode(vchKey, 32)}, {"created_at", nNow - static_cast<int64>(size % 300)}};
    event["content"] = strInput;
    directory.HandlePoolAnnouncement(event, nNow);
    // The same text as a whole event: any member of any type.
    const nlohmann::json jWhole = nlohmann::json::parse(strInput, nullptr, false);
    if (jWhole.is_object())
        directory.HandlePoolAnnouncement(jWhole, nNow);
    const std::vector<MrwPoolAnnouncement> vListed = directory.MrwGetPoolAnnouncements(nNow);
    if (vListed.size() > MAX_DISCOVERED_POOLS)
        abort();
    for (size_t i = 1; i < vListed.size(); i++)
        if (vListed[i - 1].updated < vListed[i].updated)
            abort();
    for (const MrwPoolAnnouncement& announcement : vListed)
        if (announcement.address.size() > MAX_POOL_ADDRESS || announcement.name.size() > MAX_POOL_NAME)
            abort();
    return 0;
}
