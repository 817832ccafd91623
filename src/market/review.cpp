#include "market/review.h"

#include <algorithm>

#include "core/ecdsa.h"
#include "core/hash.h"
#include "core/key.h"
#include "core/log.h"
#include "market/reviewdb.h"
#include "market/user.h"

namespace {

// The point at infinity as a key: a signature that verifies under it can be
// made without any private key, so it proves nothing about a reviewer.
bool IsInfinityKey(const std::vector<unsigned char>& vchPubKey)
{
    return vchPubKey.size() == 1 && vchPubKey[0] == 0x00;
}

// A refusal of what a peer sent: logged only with /debug, since any peer
// can make as many as it likes.
ReviewAccept Refuse(ReviewAccept result, const uint256& hash)
{
    LogPrintCategory("net", "CReview::Accept() : %s refused: %s\n", hash.ToString().c_str(),
                     ReviewAcceptName(result));
    return result;
}

} // namespace

const char* ReviewAcceptName(ReviewAccept result)
{
    switch (result) {
    case ReviewAccept::Accepted: return "accepted";
    case ReviewAccept::Duplicate: return "duplicate";
    case ReviewAccept::TooLarge: return "too large";
    case ReviewAccept::BadKey: return "bad key";
    case ReviewAccept::BadSignature: return "bad signature";
    case ReviewAccept::StoreFull: return "store full";
    case ReviewAccept::SubjectFull: return "subject full";
    case ReviewAccept::ReviewerFull: return "reviewer full";
    case ReviewAccept::WriteFailed: return "write failed";
    case ReviewAccept::PropagationFailed: return "propagation failed";
    }
    return "unknown";
}

uint256 CReview::GetHash() const
{
    return SerializeHash(*this);
}

uint256 CReview::GetReviewerId() const
{
    return Hash(vchReviewerKey);
}

bool CReview::IsWithinLimits() const
{
    if (mapFields.size() > MAX_REVIEW_FIELDS)
        return false;
    for (const auto& [strKey, strValue] : mapFields)
        if (strKey.size() > MAX_REVIEW_FIELD_SIZE || strValue.size() > MAX_REVIEW_FIELD_SIZE)
            return false;
    return GetSerializeSize(*this, SERIAL_NET) <= MAX_REVIEW_SIZE;
}

ReviewAccept CReview::Accept() const
{
    return Accept(MAX_REVIEWS_FILE_BYTES);
}

ReviewAccept CReview::Accept(uint64 nMaxFileBytes) const
{
    const uint256 hash = GetHash();
    if (!IsWithinLimits())
        return Refuse(ReviewAccept::TooLarge, hash);
    CKey key;
    if (IsInfinityKey(vchReviewerKey) || !key.LoadPubKey(vchReviewerKey))
        return Refuse(ReviewAccept::BadKey, hash);
    if (!VerifyEcdsa(hash, vchReviewerKey, vchSignature))
        return Refuse(ReviewAccept::BadSignature, hash);
    if (GetReviewsFileBytes() >= nMaxFileBytes)
        return Refuse(ReviewAccept::StoreFull, hash);

    const uint256 hashReviewer = GetReviewerId();
    CUser reviewer;
    {
        CReviewDB reviewdb;
        // The list and the reviewer's link are one change: a failure between
        // the two writes must not leave a review without its link. Reading
        // inside the transaction keeps both up to date with each other.
        // Every return before the commit leaves the transaction open for
        // CDB::Close to abort: nothing of a refused review is written.
        if (!reviewdb.BeginDbTxn()) {
            error("CReview::Accept() : cannot begin a transaction on reviews.dat");
            return ReviewAccept::WriteFailed;
        }

        std::vector<CReview> vReviews;
        reviewdb.ReadReviews(hashSubject, vReviews);
        // The hash leaves out the signature, so a review signed again (or
        // with its signature malleated) is still the same review.
        if (std::any_of(vReviews.begin(), vReviews.end(), [&](const CReview& r) { return r.GetHash() == hash; }))
            return Refuse(ReviewAccept::Duplicate, hash);
        if (vReviews.size() >= MAX_REVIEWS_PER_SUBJECT)
            return Refuse(ReviewAccept::SubjectFull, hash);

        reviewdb.ReadUser(hashReviewer, reviewer);
        const bool fLinked =
            std::find(reviewer.vReviewed.begin(), reviewer.vReviewed.end(), hashSubject) != reviewer.vReviewed.end();
        if (!fLinked && reviewer.vReviewed.size() >= MAX_REVIEWED_PER_USER)
            return Refuse(ReviewAccept::ReviewerFull, hash);

        vReviews.push_back(*this);
        if (!reviewdb.WriteReviews(hashSubject, vReviews)) {
            error("CReview::Accept() : writing the reviews of %s failed", hashSubject.ToString().c_str());
            return ReviewAccept::WriteFailed;
        }
        if (!fLinked) {
            reviewer.vReviewed.push_back(hashSubject);
            if (!reviewdb.WriteUser(hashReviewer, reviewer)) {
                error("CReview::Accept() : writing reviewer %s failed", hashReviewer.ToString().c_str());
                return ReviewAccept::WriteFailed;
            }
        }
        if (!reviewdb.CommitDbTxn()) {
            error("CReview::Accept() : committing review %s failed", hash.ToString().c_str());
            return ReviewAccept::WriteFailed;
        }
    }

    const std::vector<uint16_t> vAtoms =
        reviewer.vAtomsPassed.empty() ? std::vector<uint16_t>{0} : reviewer.vAtomsPassed;
    if (!AddAtomsAndPropagate(hashSubject, vAtoms))
        return ReviewAccept::PropagationFailed;
    return ReviewAccept::Accepted;
}
