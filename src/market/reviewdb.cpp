/*
 * Maps the typed record calls of reviews.dat onto the generic Read and Write of CDB, and measures
 * the file for its size cap. Both key helpers pair a type string with an id, so one user's reviews
 * and user record stay apart under the same hash.
 */
#include "market/reviewdb.h"

#include <string>
#include <sys/stat.h>
#include <utility>

#include "compat/platform.h"
#include "core/appdir.h"
#include "market/review.h"
#include "market/user.h"

namespace {

std::pair<std::string, uint256> ReviewsKey(const uint256& hashSubject)
{
    return std::make_pair(std::string("reviews"), hashSubject);
}

std::pair<std::string, uint256> UserKey(const uint256& hashUser)
{
    return std::make_pair(std::string("user"), hashUser);
}

} // namespace

bool CReviewDB::ReadReviews(const uint256& hashSubject, std::vector<CReview>& vReviews)
{
    vReviews.clear();
    if (!Read(ReviewsKey(hashSubject), vReviews))
        return false;
    // The stored form lacks the subject, which the review hash covers; without this,
    // CReview::Accept would miss duplicates.
    for (CReview& review : vReviews)
        review.hashSubject = hashSubject;
    return true;
}

bool CReviewDB::WriteReviews(const uint256& hashSubject, const std::vector<CReview>& vReviews)
{
    return Write(ReviewsKey(hashSubject), vReviews);
}

bool CReviewDB::ReadUser(const uint256& hashUser, CUser& user)
{
    user = CUser();
    return Read(UserKey(hashUser), user);
}

bool CReviewDB::WriteUser(const uint256& hashUser, const CUser& user)
{
    return Write(UserKey(hashUser), user);
}

uint64 GetReviewsFileBytes()
{
    struct stat st;
    if (stat(PathJoin(GetAppDir(), REVIEWS_FILE_NAME).c_str(), &st) != 0)
        return 0;
    return static_cast<uint64>(st.st_size);
}
