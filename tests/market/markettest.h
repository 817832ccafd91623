// A reviews.dat of its own in a temporary data directory for each test,
// reviews signed by real keys, and ways to look at the file's records.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "core/key.h"
#include "core/streams.h"
#include "market/review.h"
#include "market/user.h"

class MarketTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Every record of reviews.dat, key bytes -> value bytes (hex); empty
    // when the file does not exist.
    std::map<std::string, std::string> Records();

    // Absent records read as empty.
    std::vector<CReview> StoredReviews(const uint256& hashSubject);
    CUser StoredUser(const uint256& hashUser);
    bool UserExists(const uint256& hashUser);
    void StoreUser(const uint256& hashUser, const CUser& user);

    std::unique_ptr<CTempDir> pDir;

private:
    std::string strSavedDataDir;
};

// A review of hashSubject with the fields given, signed by key.
CReview SignedReview(const CKey& key, const uint256& hashSubject, const std::map<std::string, std::string>& mapFields);

// A fresh key pair.
CKey NewKey();

// The encoding of a value under nType, as bytes.
template <typename T>
std::vector<unsigned char> Encode(const T& obj, int nType)
{
    CDataStream ss(nType, VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// A user id that is easy to tell apart in a failure message.
uint256 UserId(unsigned int n);
