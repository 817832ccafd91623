/*
 * Checks how a user gathers atoms and how they spread to the users they have reviewed. The first
 * tests call AddAtom on users in memory and pin down the disk format byte by byte. The
 * PropagationTest cases store chains of linked users, call AddAtomsAndPropagate on the first, and
 * read the records back to see how far the atom got.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/strencodings.h"
#include "market/user.h"
#include "markettest.h"
#include "storage/db.h"

namespace {

typedef std::vector<uint16_t> Atoms;

struct AddAtomCase {
    const char* pszName;
    CUser user;          // before
    Atoms vAdded;        // given in this order
    Atoms vHeld;         // after
    Atoms vPending;      // after
    Atoms vPassedBefore; // vAtomsPassed after, but for its last atom when fPassesOne
    bool fPassesOne;     // whether one more atom was passed on
    Atoms vCandidates;   // what that atom may be
};

CUser MakeUser(const Atoms& vHeld, const Atoms& vPending, const Atoms& vPassed)
{
    CUser user;
    user.vAtomsHeld = vHeld;
    user.vAtomsPending = vPending;
    user.vAtomsPassed = vPassed;
    return user;
}

// A user who has passed nothing yet passes a first nonzero atom at once. After that, new atoms
// wait in pairs: with 3 held and passed, 9 goes to pending, then 7 completes the pair, both move
// to the sorted held list, and one of them is passed. Atom 0 skips the waiting and leaves a
// pending atom where it is.
const AddAtomCase vAddAtomCases[] = {
    {"first atom passes at once", MakeUser({}, {}, {}), {7}, {7}, {}, {}, true, {7}},
    {"one new atom waits while something was passed", MakeUser({3}, {}, {3}), {7}, {3}, {7}, {3}, false, {}},
    {"a second new atom passes one of the two", MakeUser({3}, {}, {3}), {9, 7}, {3, 7, 9}, {}, {3}, true, {7, 9}},
    {"the pending one and a new one", MakeUser({3}, {9}, {3}), {1}, {1, 3, 9}, {}, {3}, true, {1, 9}},
    {"an atom held is ignored", MakeUser({3, 7}, {}, {3}), {7}, {3, 7}, {}, {3}, false, {}},
    {"an atom pending is ignored", MakeUser({3}, {9}, {3}), {9}, {3}, {9}, {3}, false, {}},
    {"a repeated atom counts once", MakeUser({3}, {}, {3}), {7, 7}, {3}, {7}, {3}, false, {}},
    {"atom 0 is held, never passed", MakeUser({}, {}, {}), {0}, {0}, {}, {}, false, {}},
    {"atom 0 goes in order", MakeUser({3, 7}, {9}, {3}), {0}, {0, 3, 7}, {9}, {3}, false, {}},
    {"the largest atom", MakeUser({}, {}, {}), {65535}, {65535}, {}, {}, true, {65535}},
};

} // namespace

TEST(User, AddAtom)
{
    for (const AddAtomCase& c : vAddAtomCases) {
        SCOPED_TRACE(c.pszName);
        CUser user = c.user;
        for (uint16_t nAtom : c.vAdded)
            user.AddAtom(nAtom);
        EXPECT_EQ(user.vAtomsHeld, c.vHeld);
        EXPECT_EQ(user.vAtomsPending, c.vPending);
        // This must stop the test on a mismatch, because the lines below read up to the expected
        // length and call back(), which a shorter or empty list doesn't allow.
        ASSERT_EQ(user.vAtomsPassed.size(), c.vPassedBefore.size() + (c.fPassesOne ? 1 : 0));
        EXPECT_TRUE(std::equal(c.vPassedBefore.begin(), c.vPassedBefore.end(), user.vAtomsPassed.begin()));
        if (c.fPassesOne) {
            EXPECT_TRUE(std::count(c.vCandidates.begin(), c.vCandidates.end(), user.vAtomsPassed.back()));
        }
    }
}

TEST(User, EitherOfTwoPendingAtomsMayBePassed)
{
    // 200 draws: each atom is missing from all of them with probability 2^-200.
    std::set<uint16_t> setPassed;
    for (int i = 0; i < 200; i++) {
        // A fresh user for each draw: 7 waits, 9 completes the pair, and the choice between them
        // is made once.
        CUser user = MakeUser({3}, {}, {3});
        user.AddAtom(7);
        user.AddAtom(9);
        setPassed.insert(user.vAtomsPassed.back());
    }
    EXPECT_EQ(setPassed, (std::set<uint16_t>{7, 9}));
}

TEST(User, DiskFormIsVersionThenFourVectors)
{
    CUser user = MakeUser({0, 0x0102}, {0x0304}, {0x0102});
    user.vReviewed = {UserId(0xab)};
    // Each vector starts with its count, and each atom takes two little-endian bytes, so 0x0102
    // appears as 0201.
    const std::string strHex = "65000000"              // 101
                               "02" "0000" "0201"      // held
                               "01" "0403"             // pending
                               "01" "0201"             // passed
                               "01" "ab" + std::string(62, '0'); // reviewed
    EXPECT_EQ(HexStr(Encode(user, SERIAL_DISK)), strHex);

    CDataStream ss(ParseHex(strHex), SERIAL_DISK, VERSION);
    CUser read;
    ss >> read;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(HexStr(Encode(read, SERIAL_DISK)), strHex);
}

//
// Spreading atoms through the links.
//

class PropagationTest : public MarketTest
{
protected:
    // Users 1 -> 2 -> … -> n, each having reviewed the next.
    void StoreChain(unsigned int n)
    {
        // Stops before n, so the last user gets no record here. One exists for them only once an
        // atom arrives, which lets a test use UserExists to tell whether it did.
        for (unsigned int i = 1; i < n; i++) {
            CUser user;
            user.vReviewed = {UserId(i + 1)};
            StoreUser(UserId(i), user);
        }
    }
};

TEST_F(PropagationTest, NewAtomTravelsAlongTheLinks)
{
    StoreChain(3);
    ASSERT_TRUE(AddAtomsAndPropagate(UserId(1), {5}));
    for (unsigned int i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        // No user in the chain has passed anything before, so each passes the atom on the moment
        // it arrives.
        const CUser user = StoredUser(UserId(i));
        EXPECT_EQ(user.vAtomsHeld, Atoms{5});
        EXPECT_EQ(user.vAtomsPassed, Atoms{5});
    }
}

TEST_F(PropagationTest, AtomAlreadyHeldStopsThePath)
{
    StoreChain(3);
    // User 2 holds 5 already; it must not be rewritten, and 3 never hears of it.
    CUser middle = MakeUser({5}, {}, {5});
    middle.vReviewed = {UserId(3)};
    // Replaces the record StoreChain wrote for user 2, which is why the link to user 3 had to be
    // set again; without it the atom would have nowhere to go anyway.
    StoreUser(UserId(2), middle);
    const auto mapBefore = Records();

    ASSERT_TRUE(AddAtomsAndPropagate(UserId(1), {5}));
    EXPECT_EQ(StoredUser(UserId(1)).vAtomsHeld, Atoms{5});
    auto mapAfter = Records();
    // Records() is keyed by the hex of the serialized database key, here the pair of "user" and
    // the id, so the same encoding finds user 2's record.
    const std::string strKey2 = HexStr(Encode(std::make_pair(std::string("user"), UserId(2)), SERIAL_DISK));
    EXPECT_EQ(mapAfter.at(strKey2), mapBefore.at(strKey2));
    EXPECT_TRUE(StoredUser(UserId(3)).vAtomsHeld.empty());
}

TEST_F(PropagationTest, WaitingUserPassesNothingOn)
{
    // User 1 has passed before: one new atom stays pending, so 2 gets nothing.
    StoreChain(2);
    CUser first = MakeUser({3}, {}, {3});
    first.vReviewed = {UserId(2)};
    StoreUser(UserId(1), first);

    ASSERT_TRUE(AddAtomsAndPropagate(UserId(1), {5}));
    EXPECT_EQ(StoredUser(UserId(1)).vAtomsPending, Atoms{5});
    EXPECT_FALSE(UserExists(UserId(2)));
}

TEST_F(PropagationTest, StopsAfterItsVisitBudget)
{
    StoreChain(6);
    // With a budget of three, users 1 to 3 are visited and 4 to 6 stay untouched. Running out of
    // budget still counts as success.
    ASSERT_TRUE(AddAtomsAndPropagate(UserId(1), {5}, 3));
    for (unsigned int i = 1; i <= 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(StoredUser(UserId(i)).vAtomsHeld, i <= 3 ? Atoms{5} : Atoms{});
    }
}

TEST_F(PropagationTest, WriteFailureStopsWithFalseAndKeepsEarlierWrites)
{
    StoreChain(3);
    // Armed after the chain is stored, so only the propagation's writes count: the first saves
    // user 1 and the second, for user 2, fails.
    FailDbOperationForTest(2);
    EXPECT_FALSE(AddAtomsAndPropagate(UserId(1), {5}));
    FailDbOperationForTest(0);
    EXPECT_EQ(StoredUser(UserId(1)).vAtomsHeld, Atoms{5});
    EXPECT_TRUE(StoredUser(UserId(2)).vAtomsHeld.empty());
    EXPECT_TRUE(StoredUser(UserId(3)).vAtomsHeld.empty());
}
