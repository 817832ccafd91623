/*
 * Signs a spend of two outputs, one locked to a key's hash and one to the bare key, and checks
 * what each hash type commits to. The hash type tests share one pattern: sign, change a field of
 * the spend, verify again. A signature that still verifies left that field open, and one that
 * fails covered it. The remaining tests check when signing and verification refuse, and which keys
 * can be read out of a script.
 */
#include <gtest/gtest.h>

#include "chain/script.h"
#include "chain/transaction.h"
#include "core/hash.h"
#include "core/key.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"

namespace {

CScript PayToKeyHash(const std::vector<unsigned char>& vchPubKey)
{
    return CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY << OP_CHECKSIG;
}

CScript PayToKey(const std::vector<unsigned char>& vchPubKey)
{
    return CScript() << vchPubKey << OP_CHECKSIG;
}

// A funding transaction with two outputs to the wallet's key and a spend of
// both with two outputs of its own.
class SignTest : public ::testing::Test
{
protected:
    // The order matters: the key goes into the store so that SignSignature can find it, and txFrom
    // gets both outputs before its hash is taken, since a later change would leave the outpoints
    // of txTo naming another transaction.
    void SetUp() override
    {
        key.MakeNewKey();
        AddKeyToStore(key);
        vchPubKey = key.GetPubKey();

        txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
        txFrom.vout.emplace_back(30, PayToKeyHash(vchPubKey));
        txFrom.vout.emplace_back(20, PayToKey(vchPubKey));

        txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 0));
        txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 1));
        txTo.vout.emplace_back(25, CScript() << OP_1);
        txTo.vout.emplace_back(25, CScript() << OP_2);
    }

    bool SignBoth(int nHashType)
    {
        // Input 1 is signed after input 0 has its signature, which works because input scripts of
        // the other inputs are not part of what is signed.
        return SignSignature(txFrom, txTo, 0, nHashType) && SignSignature(txFrom, txTo, 1, nHashType);
    }
    // With no hash type passed, whichever type the signature carries is accepted, so this serves
    // every test.
    bool VerifyBoth() const { return VerifySignature(txFrom, txTo, 0) && VerifySignature(txFrom, txTo, 1); }

    CKey key;
    std::vector<unsigned char> vchPubKey;
    CTransaction txFrom;
    CTransaction txTo;
};

} // namespace

TEST_F(SignTest, AllSignsEveryField)
{
    ASSERT_TRUE(SignBoth(HASHTYPE_ALL));
    EXPECT_TRUE(VerifyBoth());
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0, HASHTYPE_ALL));
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0, HASHTYPE_NONE)); // the type byte must match when asked

    // Restoring this signed copy between changes lets each failure come from one field alone.
    CTransaction txSaved = txTo;
    txTo.vout[1].nValue++;
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
    txTo = txSaved;
    txTo.nLockTime = 1;
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 1));
    txTo = txSaved;
    txTo.vin[1].nSequence = 5;
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
}

TEST_F(SignTest, NoneLeavesOutputsAndOtherSequencesOpen)
{
    ASSERT_TRUE(SignBoth(HASHTYPE_NONE));
    EXPECT_TRUE(VerifyBoth());
    txTo.vout[0].nValue = 1;
    // Even a third output is allowed, as neither the values nor the number of outputs is signed.
    txTo.vout.emplace_back(3, CScript() << OP_3);
    txTo.vin[1].nSequence = 7;
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0));
    // Its own input's sequence stays covered.
    txTo.vin[0].nSequence = 7;
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
}

TEST_F(SignTest, SingleCoversOnlyTheOutputAtItsIndex)
{
    ASSERT_TRUE(SignBoth(HASHTYPE_SINGLE));
    EXPECT_TRUE(VerifyBoth());
    txTo.vout[1].nValue = 1; // input 0 signed output 0 only
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0));
    // Input 1 signed output 1, whose value went from 25 to 1.
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 1));
    txTo.vout[0].nValue = 1;
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
}

TEST_F(SignTest, SingleWithoutMatchingOutputSignsTheNumberOne)
{
    // One output is left, so input 1 has no output at index 1.
    txTo.vout.resize(1);
    ASSERT_TRUE(SignSignature(txFrom, txTo, 1, HASHTYPE_SINGLE));
    EXPECT_EQ(SignatureHash(txFrom.vout[1].scriptPubKey, txTo, 1, HASHTYPE_SINGLE), uint256(1));
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 1));
    // Such a signature commits to nothing: it stays valid whatever changes.
    txTo.vout[0].nValue = 2;
    txTo.nLockTime = 99;
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 1));
}

TEST_F(SignTest, AnyoneCanPayLetsOthersAddInputs)
{
    ASSERT_TRUE(SignBoth(HASHTYPE_ALL | HASHTYPE_ANYONE_CAN_PAY));
    EXPECT_TRUE(VerifyBoth());
    // The new input goes at the end, so the signed ones keep indexes 0 and 1.
    txTo.vin.emplace_back(COutPoint(uint256(77), 3));
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0));
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 1));
    txTo.vout[0].nValue = 1; // outputs are still covered
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
}

TEST_F(SignTest, RefusesWithoutKeysOrInRange)
{
    CKey keyOther;
    keyOther.MakeNewKey();
    txFrom.vout[0].scriptPubKey = PayToKeyHash(keyOther.GetPubKey());
    // The new script changed the hash of txFrom; without this update the outpoint would mismatch
    // and the missing key would not be what is tested.
    txTo.vin[0].prevout.hash = txFrom.GetHash();
    EXPECT_FALSE(SignSignature(txFrom, txTo, 0));
    EXPECT_FALSE(IsMine(txFrom.vout[0].scriptPubKey));
    EXPECT_TRUE(IsMine(txFrom.vout[1].scriptPubKey));
    EXPECT_FALSE(SignSignature(txFrom, txTo, 5));
    txTo.vin[1].prevout.n = 9;
    EXPECT_FALSE(SignSignature(txFrom, txTo, 1));
}

TEST_F(SignTest, VerifyRefusesTheWrongPrevious)
{
    ASSERT_TRUE(SignBoth(HASHTYPE_ALL));
    CTransaction txOther = txFrom;
    // The outputs stay identical and only the hash differs.
    txOther.nLockTime = 1;
    EXPECT_FALSE(VerifySignature(txOther, txTo, 0)); // outpoint names another hash
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 2));  // no such input
}

TEST_F(SignTest, ExtractPubKey)
{
    std::vector<unsigned char> vch;
    EXPECT_TRUE(ExtractPubKey(txFrom.vout[0].scriptPubKey, true, vch));
    EXPECT_EQ(vch, vchPubKey);
    EXPECT_TRUE(ExtractPubKey(txFrom.vout[1].scriptPubKey, true, vch));
    EXPECT_EQ(vch, vchPubKey);

    CKey keyOther;
    keyOther.MakeNewKey();
    // With false, a key outside the store is returned too, because the script itself contains it.
    EXPECT_TRUE(ExtractPubKey(PayToKey(keyOther.GetPubKey()), false, vch));
    EXPECT_EQ(vch, keyOther.GetPubKey());
    EXPECT_FALSE(ExtractPubKey(PayToKey(keyOther.GetPubKey()), true, vch));
    EXPECT_FALSE(ExtractPubKey(PayToKeyHash(keyOther.GetPubKey()), false, vch)); // hash not known
    EXPECT_FALSE(ExtractPubKey(CScript() << OP_1, false, vch));
}
