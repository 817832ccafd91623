/*
 * Gives each test a data directory of its own and reads or writes the review store there through
 * CReviewDB. SetUp points the global strSetDataDir at a new temporary directory and TearDown
 * restores the saved path, so the helpers called in between work on that test's file. The reading
 * helpers look for the file before they open the database, and answer with an empty result when it
 * is absent.
 */
#include "markettest.h"

#include "core/fileutil.h"
#include "core/format.h"
#include "core/hash.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "market/reviewdb.h"
#include "storage/db.h"

void MarketTest::SetUp()
{
    strSavedDataDir = strSetDataDir;
    pDir = std::make_unique<CTempDir>();
    strSetDataDir = pDir->Path();
}

void MarketTest::TearDown()
{
    // Disarms a failure a test may have left set, so it can't hit the flush; the flush in turn
    // runs while the temporary directory is still there.
    FailDbOperationForTest(0);
    DBFlush(true);
    strSetDataDir = strSavedDataDir;
    pDir.reset();
}

std::map<std::string, std::string> MarketTest::Records()
{
    std::map<std::string, std::string> mapRecords;
    if (!FileExists(pDir->File(REVIEWS_FILE_NAME)))
        return mapRecords;
    CReviewDB db("r");
    DbcPtr pcursor(db.GetCursor());
    while (pcursor) {
        CDataStream ssKey(SERIAL_DISK, VERSION), ssValue(SERIAL_DISK, VERSION);
        if (db.ReadAtCursor(pcursor.get(), ssKey, ssValue) != 0)
            break;
        mapRecords[HexStr(ssKey)] = HexStr(ssValue);
    }
    return mapRecords;
}

std::vector<CReview> MarketTest::StoredReviews(const uint256& hashSubject)
{
    std::vector<CReview> vReviews;
    if (FileExists(pDir->File(REVIEWS_FILE_NAME)))
        CReviewDB("r").ReadReviews(hashSubject, vReviews);
    return vReviews;
}

CUser MarketTest::StoredUser(const uint256& hashUser)
{
    CUser user;
    if (FileExists(pDir->File(REVIEWS_FILE_NAME)))
        CReviewDB("r").ReadUser(hashUser, user);
    return user;
}

bool MarketTest::UserExists(const uint256& hashUser)
{
    CUser user;
    return FileExists(pDir->File(REVIEWS_FILE_NAME)) && CReviewDB("r").ReadUser(hashUser, user);
}

void MarketTest::StoreUser(const uint256& hashUser, const CUser& user)
{
    ASSERT_TRUE(CReviewDB().WriteUser(hashUser, user));
}

CReview SignedReview(const CKey& key, const uint256& hashSubject, const std::map<std::string, std::string>& mapFields)
{
    CReview review;
    review.hashSubject = hashSubject;
    review.mapFields = mapFields;
    review.vchReviewerKey = key.GetPubKey();
    EXPECT_TRUE(key.Sign(review.GetHash(), review.vchSignature));
    return review;
}

CKey NewKey()
{
    CKey key;
    key.MakeNewKey();
    return key;
}

uint256 UserId(unsigned int n)
{
    // The bytes are stored in reverse of the hex text, so UserId(0xabc) serializes as bc, 0a and
    // thirty zero bytes.
    return uint256(strprintf("%064x", n));
}
