/*
 * Checks a review from its bytes up to its place in the store. The first tests work in memory:
 * they compare the three serialized forms with hand-written hex, feed the decoder hostile or cut
 * input, and probe the size limits. The ReviewAcceptTest cases then sign reviews with real keys,
 * pass them to Accept, and compare both the result and the store's records before and after. A
 * refusal must leave those records as they were, while a failure after the commit keeps the
 * review.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/hash.h"
#include "core/strencodings.h"
#include "core/streams.h"
#include "market/review.h"
#include "market/reviewdb.h"
#include "markettest.h"
#include "storage/db.h"

namespace {

// Small enough to read in hex; the key and signature are only bytes here.
CReview SampleReview()
{
    CReview review;
    review.nVersion = 1;
    review.hashSubject = UserId(0xabc);
    review.mapFields = {{"a", "xy"}, {"b", ""}};
    review.vchReviewerKey = {0x04, 0x01, 0x02, 0x03};
    review.vchSignature = {0x30, 0x01};
    return review;
}

// The expected bytes are written out by hand rather than taken from the encoder, so a change of
// format fails here. Integers are little-endian, which makes version 1 read 01000000.
const std::string VERSION_HEX = "01000000";
const std::string SUBJECT_HEX = "bc0a" + std::string(60, '0');
// A count of 2, then each key and value behind its own length: 01 61 is "a", 02 78 79 is "xy", 01
// 62 is "b", and 00 is the empty value.
const std::string FIELDS_HEX = "02" "0161" "027879" "0162" "00";
const std::string KEY_HEX = "0404010203";
const std::string SIGNATURE_HEX = "023001";

struct EncodingCase {
    const char* pszName;
    int nType;
    std::string strHex;
};

// The disk form leaves out the subject and the hash form leaves out the signature. Tests below
// pick these rows by index, so their order matters.
const EncodingCase vEncodingCases[] = {
    {"wire", SERIAL_NET, VERSION_HEX + SUBJECT_HEX + FIELDS_HEX + KEY_HEX + SIGNATURE_HEX},
    {"disk", SERIAL_DISK, VERSION_HEX + FIELDS_HEX + KEY_HEX + SIGNATURE_HEX},
    {"hash", SERIAL_HASH, VERSION_HEX + SUBJECT_HEX + FIELDS_HEX + KEY_HEX},
};

// Bytes left over after the review fail the calling test, so a form that reads back too little is
// noticed even when the fields look right.
CReview Decode(const std::string& strHex, int nType)
{
    CDataStream ss(ParseHex(strHex), nType, VERSION);
    CReview review;
    ss >> review;
    EXPECT_TRUE(ss.empty());
    return review;
}

} // namespace

TEST(Review, EachFormCarriesItsFields)
{
    const CReview review = SampleReview();
    for (const EncodingCase& c : vEncodingCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(HexStr(Encode(review, c.nType)), c.strHex);
        // Two hex digits make one byte. The size is computed separately from the encoding, and the
        // two must agree for each form.
        EXPECT_EQ(GetSerializeSize(review, c.nType), c.strHex.size() / 2);
    }
    // The disk form comes back without its subject, which the record's key
    // supplies; the wire form comes back whole.
    EXPECT_EQ(HexStr(Encode(Decode(vEncodingCases[0].strHex, SERIAL_NET), SERIAL_NET)), vEncodingCases[0].strHex);
    CReview fromDisk = Decode(vEncodingCases[1].strHex, SERIAL_DISK);
    EXPECT_EQ(fromDisk.hashSubject, uint256());
    fromDisk.hashSubject = review.hashSubject;
    EXPECT_EQ(HexStr(Encode(fromDisk, SERIAL_NET)), vEncodingCases[0].strHex);
}

TEST(Review, HashCoversEverythingButTheSignature)
{
    const CReview review = SampleReview();
    EXPECT_EQ(review.GetHash(), Hash(ParseHex(vEncodingCases[2].strHex)));

    struct MutationCase {
        const char* pszName;
        std::function<void(CReview&)> mutate;
        bool fHashChanges;
    };
    // Each case changes one part of a fresh copy. The "field key" case swaps "b" for "c" and keeps
    // the empty value, so only the key's name can account for the new hash.
    const MutationCase vCases[] = {
        {"version", [](CReview& r) { r.nVersion = 2; }, true},
        {"subject", [](CReview& r) { r.hashSubject = UserId(0xabd); }, true},
        {"field value", [](CReview& r) { r.mapFields["a"] = "xz"; }, true},
        {"field key", [](CReview& r) { r.mapFields = {{"a", "xy"}, {"c", ""}}; }, true},
        {"field added", [](CReview& r) { r.mapFields["c"] = ""; }, true},
        {"reviewer key", [](CReview& r) { r.vchReviewerKey.push_back(0x04); }, true},
        {"signature", [](CReview& r) { r.vchSignature = {0x30, 0x02, 0x03}; }, false},
    };
    for (const MutationCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CReview changed = review;
        c.mutate(changed);
        EXPECT_EQ(changed.GetHash() != review.GetHash(), c.fHashChanges);
    }
    // The reviewer's id comes from the key bytes alone, so it is the same across all reviews
    // signed by one key.
    EXPECT_EQ(review.GetReviewerId(), Hash(review.vchReviewerKey));
}

TEST(Review, DecodingRefusesWhatNoReviewHolds)
{
    // The wire form up to the fields: version 1, subject 0.
    const std::string strHead = VERSION_HEX + std::string(64, '0');
    struct HostileCase {
        const char* pszName;
        std::string strHex;
        const char* pszWhat;
    };
    // Lengths below 253 take one byte, so 21 is 33. The prefix fd announces two little-endian
    // bytes: fd0104 is 0x0401, or 1025, and fd0110 is 0x1001, or 4097. The prefixes fe and ff
    // announce four and eight bytes. Keys must strictly ascend, so a repeated key gets the same
    // error as a misplaced one.
    const HostileCase vCases[] = {
        {"33 fields", strHead + "21", "Review field count too large"},
        {"2^64-1 fields", strHead + "ff" + std::string(16, 'f'), "Review field count too large"},
        {"key of 1025 bytes", strHead + "01" "fd0104", "Review field too large"},
        {"value of 1025 bytes", strHead + "01" "0161" "fd0104", "Review field too large"},
        {"value of 2^32-1 bytes", strHead + "01" "0161" "feffffffff", "Review field too large"},
        {"repeated key", strHead + "02" "0161" "00" "0161" "00", "Review fields out of order"},
        {"keys out of order", strHead + "02" "0162" "00" "0161" "00", "Review fields out of order"},
        {"reviewer key of 4097 bytes", strHead + "00" "fd0110", "Review key too large"},
        {"signature of 4097 bytes", strHead + "00" "00" "fd0110", "Review signature too large"},
    };
    for (const HostileCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // No bytes follow the length: only a check made before reading the
        // data can give this text rather than "end of data".
        CDataStream ss(ParseHex(c.strHex), SERIAL_NET, VERSION);
        CReview review;
        try {
            ss >> review;
            ADD_FAILURE() << "decoded";
        } catch (const stream_failure& e) {
            EXPECT_STREQ(e.what(), c.pszWhat);
        }
    }
}

TEST(Review, LargestFieldsDecode)
{
    CReview review = SampleReview();
    review.mapFields.clear();
    for (size_t i = 0; i < MAX_REVIEW_FIELDS; i++)
        review.mapFields[strprintf("%02u", static_cast<unsigned int>(i))] = "";
    // With keys "00" to "31" already there, this makes 33 fields; erasing "00" brings the map back
    // to the limit of 32, now with one key and one value of the greatest size.
    review.mapFields[std::string(MAX_REVIEW_FIELD_SIZE, 'z')] = std::string(MAX_REVIEW_FIELD_SIZE, 'v');
    review.mapFields.erase("00");
    ASSERT_EQ(review.mapFields.size(), MAX_REVIEW_FIELDS);
    const std::string strHex = HexStr(Encode(review, SERIAL_NET));
    EXPECT_EQ(HexStr(Encode(Decode(strHex, SERIAL_NET), SERIAL_NET)), strHex);
}

TEST(Review, TruncatedAtEveryLengthThrows)
{
    const CReview review = SignedReview(NewKey(), UserId(1), {{"stars", "5"}, {"text", "prompt"}});
    const std::vector<unsigned char> vch = Encode(review, SERIAL_NET);
    // The loop stops one byte short of the full encoding, which would decode. The signature comes
    // last behind its length, so every shorter prefix lacks something the decoder still needs.
    for (size_t n = 0; n < vch.size(); n++) {
        SCOPED_TRACE(n);
        CDataStream ss(std::vector<unsigned char>(vch.begin(), vch.begin() + n), SERIAL_NET, VERSION);
        CReview cut;
        EXPECT_THROW(ss >> cut, stream_failure);
    }
}

TEST(Review, LimitsAreInclusive)
{
    // Shapes at and just past each bound, with a signature of the largest
    // DER length so the size is what a real review would have.
    auto WithFields = [](const std::map<std::string, std::string>& mapFields) {
        // The key and signature are filler of realistic length, 65 and 72 bytes. That is enough
        // here because IsWithinLimits is asked about sizes, not about whether the signature
        // verifies.
        CReview review = SampleReview();
        review.vchReviewerKey.assign(65, 0x04);
        review.vchSignature.assign(72, 0x30);
        review.mapFields = mapFields;
        return review;
    };
    auto Fields = [](size_t nCount) {
        std::map<std::string, std::string> mapFields;
        for (size_t i = 0; i < nCount; i++)
            mapFields[strprintf("%02u", static_cast<unsigned int>(i))] = "";
        return mapFields;
    };
    // Three full fields and a fourth that pads the review to exactly nSize
    // bytes.
    auto SizedTo = [&](size_t nSize) {
        const std::string strFull(MAX_REVIEW_FIELD_SIZE, 'v');
        CReview review = WithFields({{"a", strFull}, {"b", strFull}, {"c", strFull}, {"d", ""}});
        // With "d" empty the review takes 3266 bytes: 4 version, 32 subject, 1 count, 3 x 1029 for
        // the full fields, 3 for "d", 66 for the key and 73 for the signature. For 4096 bytes nPad
        // is 830, so "d" gets 828 characters and its longer length prefix supplies the other two.
        const size_t nPad = nSize - GetSerializeSize(review, SERIAL_NET);
        // Past 252 bytes the length takes 3 bytes instead of 1.
        review.mapFields["d"] = std::string(nPad > 252 ? nPad - 2 : nPad, 'v');
        EXPECT_EQ(GetSerializeSize(review, SERIAL_NET), nSize);
        EXPECT_LE(review.mapFields["d"].size(), MAX_REVIEW_FIELD_SIZE);
        return review;
    };
    // Within the field bound, over the size bound.
    std::map<std::string, std::string> mapWide;
    // Each field takes 2 bytes for its key and 3 + 1000 for its value, so five come to 5025 bytes.
    // That passes 4096 although no single field is over 1024.
    for (char c = 'a'; c < 'a' + 5; c++)
        mapWide[std::string(1, c)] = std::string(1000, c);

    struct LimitCase {
        const char* pszName;
        CReview review;
        bool fWithin;
    };
    const LimitCase vCases[] = {
        {"32 fields", WithFields(Fields(MAX_REVIEW_FIELDS)), true},
        {"33 fields", WithFields(Fields(MAX_REVIEW_FIELDS + 1)), false},
        {"key of 1024 bytes", WithFields({{std::string(1024, 'k'), "v"}}), true},
        {"key of 1025 bytes", WithFields({{std::string(1025, 'k'), "v"}}), false},
        {"value of 1024 bytes", WithFields({{"k", std::string(1024, 'v')}}), true},
        {"value of 1025 bytes", WithFields({{"k", std::string(1025, 'v')}}), false},
        {"five fields of 1000 bytes", WithFields(mapWide), false},
        {"4096 bytes", SizedTo(MAX_REVIEW_SIZE), true},
        {"4097 bytes", SizedTo(MAX_REVIEW_SIZE + 1), false},
    };
    for (const LimitCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.review.IsWithinLimits(), c.fWithin);
    }
}

//
// Accepting a received review.
//

class ReviewAcceptTest : public MarketTest
{
protected:
    // Members are initialized in the order they are declared, so the key must stay above the hash
    // computed from it. The fixture is built anew for each test, which gives each its own
    // reviewer.
    const CKey keyReviewer = NewKey();
    const uint256 hashReviewer = Hash(keyReviewer.GetPubKey());
    const uint256 hashSubject = UserId(7);
};

TEST_F(ReviewAcceptTest, SignatureOverOtherContentIsRejectedAndNothingWritten)
{
    const CReview good = SignedReview(keyReviewer, hashSubject, {{"stars", "5"}});
    struct ForgeryCase {
        const char* pszName;
        std::function<void(CReview&)> forge;
    };
    // None of the cases signs again after the change. The signature from another key is valid in
    // itself, but it covers a hash that includes that other key, so it can't vouch for this
    // reviewer.
    const ForgeryCase vCases[] = {
        {"other fields", [](CReview& r) { r.mapFields = {{"stars", "1"}}; }},
        {"field added", [](CReview& r) { r.mapFields["note"] = "scam"; }},
        {"other subject", [](CReview& r) { r.hashSubject = UserId(8); }},
        {"other version", [](CReview& r) { r.nVersion = 2; }},
        {"another key's signature",
         [](CReview& r) { r.vchSignature = SignedReview(NewKey(), r.hashSubject, r.mapFields).vchSignature; }},
        {"no signature", [](CReview& r) { r.vchSignature.clear(); }},
    };
    for (const ForgeryCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CReview forged = good;
        c.forge(forged);
        EXPECT_EQ(forged.Accept(), ReviewAccept::BadSignature);
        EXPECT_FALSE(forged.AcceptReview());
        EXPECT_TRUE(Records().empty());
    }
    // The untouched review is accepted by the same store, which shows that the refusals above came
    // from the changes. It comes last because the loop expects a store without records.
    EXPECT_TRUE(good.AcceptReview());
}

TEST_F(ReviewAcceptTest, MalformedKeyIsRefused)
{
    const std::vector<unsigned char> vchGood = keyReviewer.GetPubKey();
    std::vector<unsigned char> vchBadTag = vchGood;
    vchBadTag[0] = 0x05;
    // The right length and a known tag, so only the check that the point lies on the curve can
    // turn this key down.
    std::vector<unsigned char> vchOffCurve(65, 0x01);
    vchOffCurve[0] = 0x04;
    struct KeyCase {
        const char* pszName;
        std::vector<unsigned char> vchKey;
    };
    const KeyCase vCases[] = {
        {"empty", {}},
        {"point at infinity", {0x00}},
        {"cut short", std::vector<unsigned char>(vchGood.begin(), vchGood.end() - 1)},
        {"one byte more", [&] { auto v = vchGood; v.push_back(0); return v; }()},
        {"unknown tag", vchBadTag},
        {"not on the curve", vchOffCurve},
    };
    for (const KeyCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Built by hand because SignedReview would put the signer's real public key into the
        // review. The expected BadKey, rather than BadSignature, shows that the key is judged on
        // its own.
        CReview review;
        review.hashSubject = hashSubject;
        review.mapFields = {{"stars", "5"}};
        review.vchReviewerKey = c.vchKey;
        // Signed by the real key over the hash with this key in it: only the
        // key itself is wrong.
        ASSERT_TRUE(keyReviewer.Sign(review.GetHash(), review.vchSignature));
        EXPECT_EQ(review.Accept(), ReviewAccept::BadKey);
        EXPECT_TRUE(Records().empty());
    }
}

TEST_F(ReviewAcceptTest, FirstReviewGivesTheSubjectAtomZeroWhichGoesNoFurther)
{
    // The subject has reviewed someone: atom 0 must not reach them.
    const uint256 hashOther = UserId(9);
    CUser subject;
    subject.vReviewed = {hashOther};
    StoreUser(hashSubject, subject);

    const CReview review = SignedReview(keyReviewer, hashSubject, {{"stars", "5"}});
    ASSERT_EQ(review.Accept(), ReviewAccept::Accepted);

    const std::vector<CReview> vStored = StoredReviews(hashSubject);
    ASSERT_EQ(vStored.size(), 1u);
    // The wire form is compared because it includes the subject. The disk form lacks it, so this
    // also checks that reading fills it in again from the record's key.
    EXPECT_EQ(Encode(vStored[0], SERIAL_NET), Encode(review, SERIAL_NET));

    const CUser subjectAfter = StoredUser(hashSubject);
    // Atom 0 goes straight to the held list. It is neither left pending nor marked as passed,
    // which is why the user the subject has reviewed gets no record at all.
    EXPECT_EQ(subjectAfter.vAtomsHeld, std::vector<uint16_t>{0});
    EXPECT_TRUE(subjectAfter.vAtomsPending.empty());
    EXPECT_TRUE(subjectAfter.vAtomsPassed.empty());
    EXPECT_EQ(subjectAfter.vReviewed, std::vector<uint256>{hashOther});

    const CUser reviewer = StoredUser(hashReviewer);
    EXPECT_EQ(reviewer.vReviewed, std::vector<uint256>{hashSubject});
    EXPECT_TRUE(reviewer.vAtomsHeld.empty());
    EXPECT_TRUE(reviewer.vAtomsPassed.empty());

    EXPECT_FALSE(UserExists(hashOther));
}

TEST_F(ReviewAcceptTest, DuplicateIsDroppedWithoutWriting)
{
    const CReview review = SignedReview(keyReviewer, hashSubject, {{"stars", "5"}});
    ASSERT_EQ(review.Accept(), ReviewAccept::Accepted);
    const auto mapBefore = Records();

    // The same content signed again has other signature bytes but the same
    // hash: it is the same review.
    CReview resigned = SignedReview(keyReviewer, hashSubject, review.mapFields);
    // Guards the second round of the loop: if both signatures had the same bytes, it would only
    // repeat the first round and prove nothing about how duplicates are recognized.
    ASSERT_NE(resigned.vchSignature, review.vchSignature);
    for (const CReview& again : {review, resigned}) {
        EXPECT_EQ(again.Accept(), ReviewAccept::Duplicate);
        EXPECT_FALSE(again.AcceptReview());
        EXPECT_EQ(Records(), mapBefore);
    }
}

TEST_F(ReviewAcceptTest, FullSubjectRefusesFurtherReviews)
{
    // The counter in field "n" gives each review a different hash; without it the second one would
    // come back as Duplicate instead of filling the subject's list.
    for (size_t i = 0; i < MAX_REVIEWS_PER_SUBJECT; i++)
        ASSERT_EQ(SignedReview(keyReviewer, hashSubject, {{"n", strprintf("%u", static_cast<unsigned int>(i))}}).Accept(),
                  ReviewAccept::Accepted)
            << i;
    EXPECT_EQ(StoredReviews(hashSubject).size(), MAX_REVIEWS_PER_SUBJECT);
    // One reviewer, one link, however often they review the subject.
    EXPECT_EQ(StoredUser(hashReviewer).vReviewed, std::vector<uint256>{hashSubject});

    const auto mapBefore = Records();
    // A new key has no links yet, so the reviewer's own limit can't be the cause of this refusal.
    EXPECT_EQ(SignedReview(NewKey(), hashSubject, {{"n", "late"}}).Accept(), ReviewAccept::SubjectFull);
    EXPECT_EQ(Records(), mapBefore);
    // Other subjects still take reviews.
    EXPECT_EQ(SignedReview(keyReviewer, UserId(8), {{"n", "0"}}).Accept(), ReviewAccept::Accepted);
}

TEST_F(ReviewAcceptTest, FullReviewerMayOnlyReviewUsersAlreadyLinked)
{
    CUser reviewer;
    // The ids start at 1000 to stay clear of hashSubject, which is UserId(7) and must not already
    // be linked.
    for (unsigned int i = 0; i < MAX_REVIEWED_PER_USER; i++)
        reviewer.vReviewed.push_back(UserId(1000 + i));
    StoreUser(hashReviewer, reviewer);
    const auto mapBefore = Records();

    EXPECT_EQ(SignedReview(keyReviewer, hashSubject, {{"stars", "5"}}).Accept(), ReviewAccept::ReviewerFull);
    EXPECT_EQ(Records(), mapBefore);

    // UserId(1000) is the first entry in the full list, so this review needs no new link. It is
    // accepted and the list stays exactly as it was.
    EXPECT_EQ(SignedReview(keyReviewer, UserId(1000), {{"stars", "5"}}).Accept(), ReviewAccept::Accepted);
    EXPECT_EQ(StoredUser(hashReviewer).vReviewed, reviewer.vReviewed);
}

TEST_F(ReviewAcceptTest, OversizedReviewIsRefusedBeforeAnythingElse)
{
    std::map<std::string, std::string> mapMany;
    // The <= makes one field more than allowed: indexes 0 to 32 give 33 fields.
    for (unsigned int i = 0; i <= MAX_REVIEW_FIELDS; i++)
        mapMany[strprintf("%02u", i)] = "";
    const std::map<std::string, std::string> vCases[] = {
        mapMany,
        {{std::string(MAX_REVIEW_FIELD_SIZE + 1, 'k'), ""}},
        {{"k", std::string(MAX_REVIEW_FIELD_SIZE + 1, 'v')}},
        {{"a", std::string(1000, 'v')}, {"b", std::string(1000, 'v')}, {"c", std::string(1000, 'v')},
         {"d", std::string(1000, 'v')}, {"e", std::string(1000, 'v')}},
    };
    for (const auto& mapFields : vCases) {
        SCOPED_TRACE(mapFields.size());
        // Correctly signed: the size alone refuses it.
        EXPECT_EQ(SignedReview(keyReviewer, hashSubject, mapFields).Accept(), ReviewAccept::TooLarge);
        EXPECT_TRUE(Records().empty());
    }
}

TEST_F(ReviewAcceptTest, StoreAtItsCapRefusesNewReviews)
{
    ASSERT_EQ(SignedReview(keyReviewer, hashSubject, {{"n", "1"}}).Accept(), ReviewAccept::Accepted);
    const uint64 nSize = GetReviewsFileBytes();
    ASSERT_GT(nSize, 0u);
    const auto mapBefore = Records();

    const CReview next = SignedReview(keyReviewer, hashSubject, {{"n", "2"}});
    // The cap is compared with the file's size before the write. A file of nSize bytes is full at
    // a cap of nSize, but one byte of room is enough to let the whole next review in.
    EXPECT_EQ(next.Accept(nSize), ReviewAccept::StoreFull);
    EXPECT_EQ(Records(), mapBefore);
    EXPECT_EQ(next.Accept(nSize + 1), ReviewAccept::Accepted);
}

TEST_F(ReviewAcceptTest, FailedWriteLeavesNoHalfReview)
{
    // The file exists first, so the store's own "version" write is not counted.
    { CReviewDB db; }
    // This baseline is not an empty map, since opening the store has already written a record. A
    // failed review must bring the store back to exactly this state.
    const auto mapEmpty = Records();

    struct FailureCase {
        int nFailAt; // counted over writes and commits
        ReviewAccept result;
        bool fStored;
    };
    // The failure that leaves a review behind has to come last. It stores the reviewer's link,
    // after which the checks for an absent reviewer and an unchanged store could no longer hold.
    const FailureCase vCases[] = {
        {1, ReviewAccept::WriteFailed, false},       // the subject's list
        {2, ReviewAccept::WriteFailed, false},       // the reviewer's link
        {3, ReviewAccept::WriteFailed, false},       // the commit of both
        {4, ReviewAccept::PropagationFailed, true},  // the subject's atoms, after the commit
    };
    for (const FailureCase& c : vCases) {
        SCOPED_TRACE(c.nFailAt);
        // Each case reviews a subject of its own, UserId(101) to UserId(104), so the count of
        // stored reviews belongs to that case alone.
        const CReview review = SignedReview(keyReviewer, UserId(100 + c.nFailAt), {{"stars", "5"}});
        FailDbOperationForTest(c.nFailAt);
        EXPECT_EQ(review.Accept(), c.result);
        // Disarmed before the store is examined, so the checks run under normal conditions and the
        // next round starts its count afresh.
        FailDbOperationForTest(0);
        EXPECT_EQ(StoredReviews(review.hashSubject).size(), c.fStored ? 1u : 0u);
        EXPECT_EQ(UserExists(hashReviewer), c.fStored);
        // Even in the last case the subject has no user record: the review and the reviewer's link
        // were committed, but writing the subject's atoms is what failed.
        EXPECT_FALSE(UserExists(review.hashSubject));
        if (!c.fStored) {
            EXPECT_EQ(Records(), mapEmpty);
        }
    }
}
