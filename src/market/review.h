// A signed review of one user by another, as peers send it with the
// "review" command. The node never writes reviews of its own: it checks the
// ones it receives, keeps them in reviews.dat (see reviewdb.h) and spreads
// reputation atoms along the reviewer -> reviewed links (see user.h).
//
// Encoding, field by field (the usual rules of core/serialize.h):
//
//   field           type                    wire  hash  disk
//   nVersion        int32                   yes   yes   yes
//   hashSubject     uint256 (reviewed user) yes   yes   no (it is the record's key)
//   mapFields       map text -> text        yes   yes   yes
//   vchReviewerKey  bytes (public key)      yes   yes   yes
//   vchSignature    bytes (DER ECDSA)       yes   no    yes
//
// The review hash is the double SHA-256 of the hash form; the reviewer signs
// it. A user's id is Hash() of the public key bytes as they travel.
//
// Reviews arrive from anyone, so decoding refuses a field count or a length
// above the bounds below before it allocates for it, and fields out of key
// order (an honest signer's map is always in order, so a reordered or
// repeated key is forged). A CReview is a plain value; AcceptReview runs on
// the message-handler thread under cs_main.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "core/types.h"
#include "core/uint256.h"

// A review is a short signed note; anything larger only fills our disk and
// every peer's.
static const size_t MAX_REVIEW_SIZE = 4096;
// Enough for any form a client shows, few enough to keep a review's map cheap.
static const size_t MAX_REVIEW_FIELDS = 32;
// Bounds each key and each value, so one field cannot take the whole review.
static const size_t MAX_REVIEW_FIELD_SIZE = 1024;
// The subject's whole list is read and rewritten for every review added, so
// it stays below 400 KiB; later reviews of a full subject are refused.
static const size_t MAX_REVIEWS_PER_SUBJECT = 100;

// What AcceptReview did with a review. Only Accepted is to be relayed.
enum class ReviewAccept {
    Accepted,          // stored, linked and its atoms spread
    Duplicate,         // a review with this hash is already stored: nothing written
    TooLarge,          // over MAX_REVIEW_SIZE, MAX_REVIEW_FIELDS or MAX_REVIEW_FIELD_SIZE
    BadKey,            // vchReviewerKey is not a public key anyone must sign with
    BadSignature,      // vchSignature does not sign the review hash under the key
    StoreFull,         // reviews.dat has reached its size cap (see reviewdb.h)
    SubjectFull,       // the subject already has MAX_REVIEWS_PER_SUBJECT reviews
    ReviewerFull,      // the reviewer already links MAX_REVIEWED_PER_USER other users
    WriteFailed,       // storing the review failed: nothing of it was written
    PropagationFailed, // stored, but a write while spreading atoms failed
};

// A short name for logs ("accepted", "duplicate", …).
const char* ReviewAcceptName(ReviewAccept result);

class CReview
{
public:
    int nVersion = 1;
    uint256 hashSubject;
    std::map<std::string, std::string> mapFields;
    std::vector<unsigned char> vchReviewerKey;
    std::vector<unsigned char> vchSignature;

    SERIALIZE_METHODS(CReview)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(this->nVersion);
        // On disk the subject is the key the list is stored under.
        if (!(nType & SERIAL_DISK))
            READWRITE(hashSubject);
        if constexpr (Operation::fRead) {
            ReadReviewFields(s, mapFields);
            ReadLimitedBytes(s, vchReviewerKey, MAX_REVIEW_SIZE, "Review key too large");
        } else {
            READWRITE(mapFields);
            READWRITE(vchReviewerKey);
        }
        // The signature signs the hash, so it cannot be part of it.
        if (!(nType & SERIAL_HASH)) {
            if constexpr (Operation::fRead)
                ReadLimitedBytes(s, vchSignature, MAX_REVIEW_SIZE, "Review signature too large");
            else
                READWRITE(vchSignature);
        }
    }

    // The double SHA-256 of the hash form: what the reviewer signs and what
    // names the review in inventory.
    uint256 GetHash() const;

    // The id of the reviewer: Hash() of vchReviewerKey.
    uint256 GetReviewerId() const;

    // Whether the review is within MAX_REVIEW_SIZE (wire form),
    // MAX_REVIEW_FIELDS and MAX_REVIEW_FIELD_SIZE. A decoded review always
    // passes the last two; one built in memory may not.
    bool IsWithinLimits() const;

    // Checks one received review and, when it is new and good, stores it in
    // reviews.dat and spreads atoms from it:
    //  1. the limits above (TooLarge); the key must parse as a secp256k1
    //     public key other than the point at infinity, under which anyone
    //     can sign (BadKey); the signature must verify (BadSignature);
    //  2. reviews.dat must be below nMaxFileBytes (StoreFull);
    //  3. in one transaction: the subject's list must not hold a review with
    //     this hash already (Duplicate) and must have room (SubjectFull); the
    //     review is appended to it, and the subject is added once to the
    //     reviewer's vReviewed unless that already holds it or is full
    //     (ReviewerFull). A failed write or commit stores neither
    //     (WriteFailed, logged);
    //  4. AddAtomsAndPropagate(hashSubject, the reviewer's vAtomsPassed, or
    //     {0} when it is empty); its failure gives PropagationFailed (the
    //     review stays stored).
    // Every refusal before step 4 writes nothing. Refusals of the review
    // itself are logged under "net" only. Throws what CDB throws: a runtime
    // error when reviews.dat cannot be opened, stream_failure when a stored
    // record does not decode. Caller holds cs_main.
    ReviewAccept Accept(uint64 nMaxFileBytes) const;
    // Accept with the cap MAX_REVIEWS_FILE_BYTES (reviewdb.h).
    ReviewAccept Accept() const;

    // Accept() == ReviewAccept::Accepted: true only when the review is to
    // be relayed.
    bool AcceptReview() const { return Accept() == ReviewAccept::Accepted; }

private:
    // Reads a CompactSize length and refuses one above nMax before anything
    // is allocated for it.
    template <typename Stream>
    static uint64 ReadLimitedSize(Stream& s, uint64 nMax, const char* pszWhat)
    {
        uint64 nSize = ReadCompactSize(s);
        if (nSize > nMax)
            throw stream_failure(pszWhat);
        return nSize;
    }

    template <typename Stream, typename Bytes>
    static void ReadLimitedBytes(Stream& s, Bytes& vch, size_t nMax, const char* pszWhat)
    {
        vch.resize(ReadLimitedSize(s, nMax, pszWhat));
        if (!vch.empty())
            s.read(reinterpret_cast<char*>(&vch[0]), vch.size());
    }

    template <typename Stream>
    static void ReadReviewFields(Stream& s, std::map<std::string, std::string>& mapOut)
    {
        mapOut.clear();
        uint64 nCount = ReadLimitedSize(s, MAX_REVIEW_FIELDS, "Review field count too large");
        for (uint64 i = 0; i < nCount; i++) {
            std::pair<std::string, std::string> item;
            ReadLimitedBytes(s, item.first, MAX_REVIEW_FIELD_SIZE, "Review field too large");
            ReadLimitedBytes(s, item.second, MAX_REVIEW_FIELD_SIZE, "Review field too large");
            if (!mapOut.empty() && !(mapOut.rbegin()->first < item.first))
                throw stream_failure("Review fields out of order");
            mapOut.emplace_hint(mapOut.end(), std::move(item));
        }
    }
};
