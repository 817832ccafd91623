// reviews.dat: the marketplace's record store, a CDB whose records are keyed
// by a type string and a user id (keys and values encoded with SERIAL_DISK):
//
//   ("reviews", subject id)  -> vector of CReview (disk form: no hashSubject)
//   ("user", user id)        -> CUser
//   "version"                -> int32, written when the file is made
//
// Every caller opens its own short-lived handle; a CReviewDB is used by one
// thread at a time.
#pragma once

#include <vector>

#include "core/types.h"
#include "core/uint256.h"
#include "storage/db.h"

class CReview;
class CUser;

static const char* const REVIEWS_FILE_NAME = "reviews.dat";

// Berkeley DB never gives pages back, so this is the most the file ever
// takes of the data directory; new reviews are refused from then on.
static const uint64 MAX_REVIEWS_FILE_BYTES = 64 * 1024 * 1024;

class CReviewDB : public CDB
{
public:
    // pszMode "cr+" creates a missing file, "r" only reads.
    explicit CReviewDB(const char* pszMode = "cr+") : CDB(REVIEWS_FILE_NAME, pszMode) {}

    // The reviews of hashSubject, each with its hashSubject set from the key.
    // False with vReviews empty when there is no record.
    bool ReadReviews(const uint256& hashSubject, std::vector<CReview>& vReviews);
    bool WriteReviews(const uint256& hashSubject, const std::vector<CReview>& vReviews);

    // False with user empty when there is no record.
    bool ReadUser(const uint256& hashUser, CUser& user);
    bool WriteUser(const uint256& hashUser, const CUser& user);
};

// The size of reviews.dat in the data directory now; 0 when it does not
// exist (or cannot be examined, which the open that follows reports).
// Pages reach the file at each checkpoint, which every CDB::Close makes.
uint64 GetReviewsFileBytes();
