// libFuzzer target: arbitrary bytes as the payload of a "review" message and
// as a stored list of reviews. Decoding must end in a review or a
// stream_failure, never a crash or an allocation beyond the bounds, and what
// decodes must encode back to something that decodes to the same review.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/streams.h"
#include "market/review.h"

namespace {

std::vector<unsigned char> Encode(const CReview& review, int nType)
{
    CDataStream ss(nType, VERSION);
    ss << review;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Decoding what was encoded gives the same encoding back.
void CheckRoundTrip(const CReview& review, int nType)
{
    const std::vector<unsigned char> vchFirst = Encode(review, nType);
    CDataStream ss(vchFirst, nType, VERSION);
    CReview again;
    ss >> again;
    if (!ss.empty() || Encode(again, nType) != vchFirst)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* pBegin = reinterpret_cast<const char*>(pData);
    try {
        CDataStream ss(pBegin, pBegin + nSize, SERIAL_NET, VERSION);
        CReview review;
        ss >> review;
        // Decoding alone keeps every field within its bound.
        if (review.mapFields.size() > MAX_REVIEW_FIELDS)
            abort();
        for (const auto& [strKey, strValue] : review.mapFields)
            if (strKey.size() > MAX_REVIEW_FIELD_SIZE || strValue.size() > MAX_REVIEW_FIELD_SIZE)
                abort();
        (void)review.IsWithinLimits();
        (void)review.GetHash();
        CheckRoundTrip(review, SERIAL_NET);
        CheckRoundTrip(review, SERIAL_DISK);
    } catch (const std::ios_base::failure&) {
        // How a malformed or truncated review ends.
    }
    try {
        CDataStream ss(pBegin, pBegin + nSize, SERIAL_DISK, VERSION);
        std::vector<CReview> vReviews;
        ss >> vReviews;
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
