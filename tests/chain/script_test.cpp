#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "chain/script.h"
#include "chain/transaction.h"
#include "core/hash.h"
#include "core/key.h"
#include "core/strencodings.h"

namespace {

// Script text for tests: decimal numbers (push_int64), 'text' (a push of
// the characters), [hex] (a push of those bytes), 0xhex (raw bytes, for
// malformed scripts) and opcode names with or without "OP_".
CScript ParseScript(const std::string& strText)
{
    static std::map<std::string, opcodetype> mapOpNames;
    if (mapOpNames.empty()) {
        for (int op = OP_NOP; op <= OP_CHECKMULTISIGVERIFY; op++) {
            std::string strName = GetOpName(static_cast<opcodetype>(op));
            if (strName == "UNKNOWN_OPCODE")
                continue;
            mapOpNames[strName] = static_cast<opcodetype>(op);
            mapOpNames[strName.substr(3)] = static_cast<opcodetype>(op);
        }
        for (opcodetype op : {OP_RESERVED, OP_PUSHDATA1, OP_PUSHDATA2, OP_PUSHDATA4}) {
            mapOpNames[GetOpName(op)] = op;
            mapOpNames[std::string(GetOpName(op)).substr(3)] = op;
        }
    }

    CScript script;
    std::istringstream ss(strText);
    std::string strWord;
    while (ss >> strWord) {
        if (strWord.size() >= 2 && strWord.front() == '\'' && strWord.back() == '\'') {
            script << valtype(strWord.begin() + 1, strWord.end() - 1);
        } else if (strWord.front() == '[' && strWord.back() == ']') {
            script << ParseHex(strWord.substr(1, strWord.size() - 2));
        } else if (strWord.rfind("0x", 0) == 0) {
            valtype vch = ParseHex(strWord.substr(2));
            script.insert(script.end(), vch.begin(), vch.end());
        } else if (strWord.find_first_not_of("-0123456789") == std::string::npos) {
            script.push_int64(std::stoll(strWord));
        } else if (mapOpNames.count(strWord)) {
            script << mapOpNames[strWord];
        } else {
            throw std::runtime_error("unknown script word " + strWord);
        }
    }
    return script;
}

// A transaction with one output locked by scriptPubKey, and one spending it
// with scriptSig; the verdict is VerifySignature's.
struct CSpend {
    CTransaction txFrom;
    CTransaction txTo;

    explicit CSpend(const CScript& scriptPubKey, const CScript& scriptSig = CScript())
    {
        txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
        txFrom.vout.emplace_back(50, scriptPubKey);
        txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 0), scriptSig);
        txTo.vout.emplace_back(50, CScript() << OP_TRUE);
    }
    bool Verify() const { return VerifySignature(txFrom, txTo, 0); }
};

struct ScriptCase {
    const char* pszSig;
    const char* pszPubKey;
    bool fValid;
};

void CheckCases(const ScriptCase* pBegin, const ScriptCase* pEnd)
{
    for (const ScriptCase* p = pBegin; p != pEnd; ++p) {
        SCOPED_TRACE(std::string(p->pszSig) + " | " + p->pszPubKey);
        CSpend spend(ParseScript(p->pszPubKey), ParseScript(p->pszSig));
        EXPECT_EQ(spend.Verify(), p->fValid);
    }
}

// A single script evaluated on its own, for exact operation counts.
bool Eval(const CScript& script)
{
    CTransaction tx;
    tx.vin.resize(1);
    return EvalScript(script, tx, 0, 0);
}

CScript Repeat(const CScript& scriptPrefix, opcodetype opcode, int n, const CScript& scriptSuffix)
{
    CScript script = scriptPrefix;
    for (int i = 0; i < n; i++)
        script << opcode;
    return script + scriptSuffix;
}

} // namespace

TEST(Script, TruthOfTheFinalValue)
{
    const ScriptCase vCases[] = {
        {"[00]", "", false},   {"[80]", "", false},   {"[01]", "", true},    {"[0000]", "", false},
        {"[0080]", "", false}, {"[0001]", "", true},  {"[8001]", "", true},  {"0", "", false},
        {"", "", false},       {"-1", "", true},      {"1 0", "", false},    {"0 1", "", true},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, ControlFlow)
{
    const ScriptCase vCases[] = {
        {"1", "IF 1 ELSE 0 ENDIF", true},
        {"0", "IF 0 ELSE 1 ENDIF", true},
        {"0", "NOTIF 1 ENDIF", true},
        {"1 1", "IF IF 1 ELSE 0 ENDIF ENDIF", true},
        {"", "IF 1 ENDIF", false},                 // nothing to test
        {"1", "ELSE 1 ENDIF", false},              // no open conditional
        {"1", "ENDIF", false},
        {"1", "1 OP_RETURN", false},
        {"1", "0 VERIFY", false},
        {"1", "1 VERIFY", true},
        {"1", "RESERVED", false},
        {"1", "0 IF RESERVED ENDIF", true},        // reserved opcodes only fail when run
        {"1", "VER 101 EQUAL", true},
        {"100", "VERIF 1 ELSE 0 ENDIF", true},
        {"101", "VERIF 1 ELSE 0 ENDIF", true},
        {"102", "VERIF 1 ELSE 0 ENDIF", false},
        {"102", "VERNOTIF 1 ELSE 0 ENDIF", true},
        {"101", "VERNOTIF 1 ELSE 0 ENDIF", false},
        {"1", "0 IF VERIF ENDIF ENDIF", true},     // skipped VERIF opens a skipped branch
        {"1", "0xb0", false},                      // undefined opcode
        {"1", "0 IF 0xb0 ENDIF", true},
        {"1", "NOP", true},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, UnbalancedConditionalFails)
{
    // Without this rule "1 0 IF" would switch off any locking script that
    // follows it and spend every coin.
    CKey key;
    key.MakeNewKey();
    CScript scriptPayToKeyHash = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY
                                           << OP_CHECKSIG;
    EXPECT_FALSE(CSpend(scriptPayToKeyHash, ParseScript("1 0 IF")).Verify());
    EXPECT_FALSE(CSpend(CScript() << key.GetPubKey() << OP_CHECKSIG, ParseScript("1 0 IF")).Verify());
    EXPECT_FALSE(Eval(ParseScript("1 1 IF")));
    EXPECT_FALSE(Eval(ParseScript("1 1 IF 1 ELSE")));
}

TEST(Script, DisabledOpcodesFailEvenWhenSkipped)
{
    for (const char* psz : {"CAT", "SUBSTR", "LEFT", "RIGHT", "INVERT", "AND", "OR", "XOR", "2MUL", "2DIV", "MUL",
                            "DIV", "MOD", "LSHIFT", "RSHIFT"}) {
        SCOPED_TRACE(psz);
        EXPECT_FALSE(Eval(ParseScript(std::string("1 0 IF ") + psz + " ENDIF")));
        EXPECT_FALSE(Eval(ParseScript(std::string("2 3 ") + psz)));
    }
}

TEST(Script, PushSizeLimit)
{
    EXPECT_TRUE(Eval(CScript() << valtype(520, 1)));
    EXPECT_FALSE(Eval(CScript() << valtype(521, 1)));
    // Also in a skipped branch.
    EXPECT_FALSE(Eval(CScript() << OP_1 << OP_0 << OP_IF << valtype(521, 1) << OP_ENDIF));
}

TEST(Script, OperationCountLimit)
{
    // Pushes do not count; every other operation does, executed or not.
    EXPECT_TRUE(Eval(Repeat(CScript() << OP_1, OP_NOP, 201, CScript())));
    EXPECT_FALSE(Eval(Repeat(CScript() << OP_1, OP_NOP, 202, CScript())));
    // IF and ENDIF count, and the 199 skipped NOPs between them.
    EXPECT_TRUE(Eval(Repeat(CScript() << OP_1 << OP_0 << OP_IF, OP_NOP, 199, CScript() << OP_ENDIF)));
    EXPECT_FALSE(Eval(Repeat(CScript() << OP_1 << OP_0 << OP_IF, OP_NOP, 200, CScript() << OP_ENDIF)));
    // 16 and below are pushes.
    EXPECT_TRUE(Eval(Repeat(CScript(), OP_16, 300, CScript())));
}

TEST(Script, StackSizeLimit)
{
    EXPECT_TRUE(Eval(Repeat(CScript(), OP_1, 1000, CScript())));
    EXPECT_FALSE(Eval(Repeat(CScript(), OP_1, 1001, CScript())));
    // The alternate stack counts too.
    EXPECT_FALSE(Eval(Repeat(CScript(), OP_1, 1000, CScript() << OP_TOALTSTACK << OP_1)));
    EXPECT_TRUE(Eval(Repeat(CScript(), OP_1, 999, CScript() << OP_TOALTSTACK << OP_1)));
}

TEST(Script, StackOperations)
{
    const ScriptCase vCases[] = {
        {"1 2 3", "ROT 1 EQUALVERIFY 3 EQUALVERIFY 2 EQUAL", true},
        {"1 2", "SWAP 1 EQUALVERIFY 2 EQUAL", true},
        {"1 2", "TUCK 2 EQUALVERIFY 1 EQUALVERIFY 2 EQUAL", true},
        {"1 2 3 4", "2SWAP 2 EQUALVERIFY 1 EQUALVERIFY 4 EQUALVERIFY 3 EQUAL", true},
        {"1 2 3 4 5 6", "2ROT 2 EQUALVERIFY 1 EQUALVERIFY 6 EQUALVERIFY 5 EQUALVERIFY 4 EQUALVERIFY 3 EQUAL", true},
        {"1 2 3 4", "2OVER 2 EQUALVERIFY 1 EQUALVERIFY DEPTH 4 EQUAL", true},
        {"1 2", "2DUP 2 EQUALVERIFY 1 EQUALVERIFY DEPTH 2 EQUAL", true},
        {"1 2 3", "3DUP DEPTH 6 EQUAL", true},
        {"1 2", "NIP 1 EQUAL", false},
        {"1 2", "NIP 2 EQUAL", true},
        {"1 2", "OVER 1 EQUAL", true},
        {"7 8 9 2", "PICK 7 EQUALVERIFY DEPTH 3 EQUAL", true},
        {"7 8 9 2", "ROLL 7 EQUALVERIFY DEPTH 2 EQUAL", true},
        {"7 1", "PICK", false},        // index must be below the remaining count
        {"7 -1", "PICK", false},
        {"7 0", "ROLL 7 EQUAL", true},
        {"0", "IFDUP DEPTH 1 EQUAL", true},
        {"5", "IFDUP DEPTH 2 EQUAL", true},
        {"1", "TOALTSTACK FROMALTSTACK", true},
        {"1", "FROMALTSTACK", false},
        {"1 2", "2DROP DEPTH 0 EQUAL", true},
        {"'abcd'", "SIZE 4 EQUALVERIFY 'abcd' EQUAL", true},
        {"", "DROP", false},
        {"1", "2DUP", false},
        {"'a'", "'a' EQUAL", true},
        {"'a'", "'b' EQUAL NOT", true},
        {"'a'", "'b' EQUALVERIFY 1", false},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, Arithmetic)
{
    const ScriptCase vCases[] = {
        {"2 3", "ADD 5 EQUAL", true},
        {"2 3", "SUB -1 EQUAL", true},
        {"-5", "ABS 5 NUMEQUAL", true},
        {"5", "NEGATE -5 NUMEQUAL", true},
        {"5", "1ADD 6 EQUAL", true},
        {"5", "1SUB 4 EQUAL", true},
        {"0", "NOT", true},
        {"[0000]", "NOT", true},         // numbers of any length
        {"7", "0NOTEQUAL 1 EQUAL", true},
        {"1 0", "BOOLAND", false},
        {"1 0", "BOOLOR", true},
        {"4 5", "LESSTHAN", true},
        {"5 5", "LESSTHANOREQUAL", true},
        {"5 4", "GREATERTHAN", true},
        {"4 5", "GREATERTHANOREQUAL", false},
        {"4 5", "NUMNOTEQUAL", true},
        {"4 5", "MIN 4 EQUAL", true},
        {"4 5", "MAX 5 EQUAL", true},
        {"5 2 8", "WITHIN", true},
        {"8 2 8", "WITHIN", false},
        {"2 2 8", "WITHIN", true},
        {"3 3", "NUMEQUALVERIFY 1", true},
        {"3 4", "NUMEQUALVERIFY 1", false},
        {"[ffffffff00] 1", "ADD [0000000001] EQUAL", true}, // wider than 32 bits
        {"[ffffffffff] 1", "ADD [feffffffff] EQUAL", true},
        {"1", "ADD", false},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, Hashes)
{
    const ScriptCase vCases[] = {
        {"'abc'", "RIPEMD160 [8eb208f7e05d987a9b044a8e98c6b087f15a0bfc] EQUAL", true},
        {"'abc'", "SHA1 [a9993e364706816aba3e25717850c26c9cd0d89d] EQUAL", true},
        {"'abc'", "SHA256 [ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad] EQUAL", true},
        {"'abc'", "HASH256 [4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358] EQUAL", true},
        {"''", "HASH160 [b472a266d0bd89c13706a4132ccfb16f7c3b9fcb] EQUAL", true},
        {"", "SHA256", false},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, UndecodableScriptsFail)
{
    for (const char* psz : {"0x4c", "0x4d01", "0x4e010000", "0x0501020304", "0x4c05aabb", "0xf0"}) {
        SCOPED_TRACE(psz);
        EXPECT_FALSE(Eval(ParseScript(std::string("1 ") + psz)));
    }
    // An unlocking script that ends inside a push fails on its own.
    for (const char* psz : {"0x4c", "0x4d01", "0x4e010000", "0x4c05aabb"})
        EXPECT_FALSE(CSpend(ParseScript("1"), ParseScript(psz)).Verify()) << psz;
}

namespace {

// A signature by key over scriptCode for input 0 of txTo, hash type ALL.
valtype SignInput(const CKey& key, const CScript& scriptCode, const CTransaction& txTo)
{
    valtype vchSig;
    EXPECT_TRUE(key.Sign(SignatureHash(scriptCode, txTo, 0, HASHTYPE_ALL), vchSig));
    vchSig.push_back(HASHTYPE_ALL);
    return vchSig;
}

} // namespace

TEST(Script, UnlockingScriptCannotSwallowTheLock)
{
    CKey key;
    key.MakeNewKey();
    const valtype vchPubKey = key.GetPubKey();
    const CScript scriptPayToKeyHash = CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY
                                                 << OP_CHECKSIG;
    const CScript scriptPayToKey = CScript() << vchPubKey << OP_CHECKSIG;
    ASSERT_EQ(scriptPayToKeyHash.size(), 25u);
    ASSERT_EQ(scriptPayToKey.size(), 67u);

    struct Case {
        const char* pszName;
        const CScript& scriptPubKey;
        CScript scriptSig;
    };
    const Case vThefts[] = {
        // A push long enough to cover a separator and the whole lock.
        {"0x1a over pay-to-key-hash", scriptPayToKeyHash, ParseScript("0x1a")},
        {"0x44 over pay-to-key", scriptPayToKey, ParseScript("0x44")},
        // A push that reaches one byte past the unlocking script.
        {"one byte short", scriptPayToKeyHash, ParseScript("1 0x02aa")},
        {"PUSHDATA1 into the lock", scriptPayToKey, ParseScript("0x4c43")},
        // Conditionals left open, or a failed VERIFY, end the spend.
        {"open IF", scriptPayToKeyHash, ParseScript("1 0 IF")},
        {"open NOTIF", scriptPayToKey, ParseScript("1 1 NOTIF")},
    };
    for (const Case& c : vThefts) {
        SCOPED_TRACE(c.pszName);
        EXPECT_FALSE(CSpend(c.scriptPubKey, c.scriptSig).Verify());
    }

    // The standard spends still verify, signed over the lock alone.
    CSpend spendKeyHash(scriptPayToKeyHash);
    spendKeyHash.txTo.vin[0].scriptSig = CScript() << SignInput(key, scriptPayToKeyHash, spendKeyHash.txTo)
                                                   << vchPubKey;
    EXPECT_TRUE(spendKeyHash.Verify());
    CSpend spendKey(scriptPayToKey);
    spendKey.txTo.vin[0].scriptSig = CScript() << SignInput(key, scriptPayToKey, spendKey.txTo);
    EXPECT_TRUE(spendKey.Verify());

    // A separator in the unlocking script changes nothing the lock signs.
    CSpend spendSep(scriptPayToKey);
    spendSep.txTo.vin[0].scriptSig = CScript() << OP_CODESEPARATOR << SignInput(key, scriptPayToKey, spendSep.txTo);
    EXPECT_TRUE(spendSep.Verify());

    // A separator in the lock: signatures cover the code after it.
    const CScript scriptSepLock = CScript() << OP_NOP << OP_CODESEPARATOR << vchPubKey << OP_CHECKSIG;
    CSpend spendAfter(scriptSepLock);
    spendAfter.txTo.vin[0].scriptSig = CScript() << SignInput(key, scriptPayToKey, spendAfter.txTo);
    EXPECT_TRUE(spendAfter.Verify());
    CSpend spendWhole(scriptSepLock);
    spendWhole.txTo.vin[0].scriptSig = CScript() << SignInput(key, scriptSepLock, spendWhole.txTo);
    EXPECT_FALSE(spendWhole.Verify());
}

TEST(Script, EachScriptRunsWithItsOwnLimitsAndAlternateStack)
{
    const ScriptCase vCases[] = {
        // A false VERIFY ends the unlocking script and the spend with it,
        // whatever the lock would do with the stack it leaves.
        {"0 VERIFY", "DROP 1", false},
        {"1 VERIFY 1", "1", true},
        // The lock starts with an empty alternate stack.
        {"1 TOALTSTACK", "FROMALTSTACK", false},
        {"1 TOALTSTACK 1", "1", true},
        // The stack crosses over.
        {"2 3", "ADD 5 EQUAL", true},
    };
    CheckCases(std::begin(vCases), std::end(vCases));

    // 201 counted operations in each script are allowed; 202 in one fail.
    const CScript scriptSig201 = Repeat(CScript(), OP_NOP, 201, CScript() << OP_1);
    EXPECT_TRUE(CSpend(Repeat(CScript(), OP_NOP, 201, CScript()), scriptSig201).Verify());
    EXPECT_FALSE(CSpend(Repeat(CScript(), OP_NOP, 202, CScript()), scriptSig201).Verify());
    EXPECT_FALSE(CSpend(CScript() << OP_NOP, Repeat(CScript(), OP_NOP, 202, CScript() << OP_1)).Verify());
}

TEST(Script, CheckMultiSigRefusesHugeCounts)
{
    // Counts near the 32-bit limit must fail, not overflow the index sums.
    const ScriptCase vCases[] = {
        {"0 0 [ffffff7f]", "CHECKMULTISIG", false},
        {"0 [ffffff7f] 0", "CHECKMULTISIG", false},
        {"[ffffff7f] 0 1 [ffffffff00]", "CHECKMULTISIG", false},
        {"0 1 2 [ffffff7f]", "CHECKMULTISIG", false},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, CheckMultiSigConsumesOneExtraItem)
{
    CKey key;
    key.MakeNewKey();
    CScript scriptPubKey = CScript() << OP_1 << key.GetPubKey() << OP_1 << OP_CHECKMULTISIG;
    CSpend spend(scriptPubKey);
    // The code a signature covers starts after the separator the verifier
    // inserts: the locking script alone.
    uint256 hash = SignatureHash(scriptPubKey, spend.txTo, 0, HASHTYPE_ALL);
    valtype vchSig;
    ASSERT_TRUE(key.Sign(hash, vchSig));
    vchSig.push_back(HASHTYPE_ALL);

    std::vector<valtype> vStack;
    CScript scriptFive = CScript() << OP_0 << vchSig;
    spend.txTo.vin[0].scriptSig = scriptFive;
    EXPECT_TRUE(spend.Verify());
    EXPECT_TRUE(EvalScript(scriptFive + CScript(OP_CODESEPARATOR) + scriptPubKey, spend.txTo, 0, 0, &vStack));
    EXPECT_EQ(vStack.size(), 1u); // all five items consumed, the result pushed

    // Only four items: the extra one is missing.
    spend.txTo.vin[0].scriptSig = CScript() << vchSig;
    EXPECT_FALSE(spend.Verify());

    // A wrong signature leaves false.
    vchSig[10] ^= 1;
    spend.txTo.vin[0].scriptSig = CScript() << OP_0 << vchSig;
    EXPECT_FALSE(spend.Verify());

    const ScriptCase vCases[] = {
        {"0 0 0", "CHECKMULTISIG", true},
        {"0 0", "CHECKMULTISIG", false},
        {"0 0 -1", "CHECKMULTISIG", false},
        {"0 1 0", "CHECKMULTISIG", false}, // more signatures than keys
        {"0 0 0", "CHECKMULTISIGVERIFY 1", true},
    };
    CheckCases(std::begin(vCases), std::end(vCases));
}

TEST(Script, GetOpDecodesEveryPushForm)
{
    CScript script = ParseScript("0x00 0x02aabb 0x4c01cc 0x4d0200ddee 0x4e01000000ff 0xf001 0x76");
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    valtype vch;
    const std::pair<opcodetype, const char*> vExpected[] = {
        {OP_0, ""}, {static_cast<opcodetype>(2), "aabb"}, {OP_PUSHDATA1, "cc"}, {OP_PUSHDATA2, "ddee"},
        {OP_PUSHDATA4, "ff"}, {OP_PUBKEY, ""}, {OP_DUP, ""},
    };
    for (const auto& e : vExpected) {
        ASSERT_TRUE(script.GetOp(pc, opcode, vch));
        EXPECT_EQ(opcode, e.first);
        EXPECT_EQ(HexStr(vch), e.second);
    }
    EXPECT_FALSE(script.GetOp(pc, opcode, vch));
    EXPECT_EQ(opcode, OP_INVALIDOPCODE);
}

TEST(Script, PushEncodingsAndText)
{
    EXPECT_EQ(HexStr(CScript() << valtype(75, 0)).substr(0, 2), "4b");
    EXPECT_EQ(HexStr(CScript() << valtype(76, 0)).substr(0, 4), "4c4c");
    EXPECT_EQ(HexStr(CScript() << valtype(256, 0)).substr(0, 6), "4d0001");
    EXPECT_EQ(HexStr(CScript() << valtype(65536, 0)).substr(0, 10), "4e00000100");

    EXPECT_EQ(HexStr(CScript().push_int64(0)), "00");
    EXPECT_EQ(HexStr(CScript().push_int64(-1)), "4f");
    EXPECT_EQ(HexStr(CScript().push_int64(16)), "60");
    EXPECT_EQ(HexStr(CScript().push_int64(17)), "0111");
    EXPECT_EQ(HexStr(CScript().push_int64(-2)), "0182");
    EXPECT_EQ(HexStr(CScript().push_int64(486604799)), "04ffff001d");

    EXPECT_EQ(ParseScript("DUP HASH160 [0102030405] EQUALVERIFY CHECKSIG -1 5 [0100]").ToString(),
              "OP_DUP OP_HASH160 0x0504030201 OP_EQUALVERIFY OP_CHECKSIG -1 5 1");
    EXPECT_EQ(ParseScript("[ff] [80] 0").ToString(), "-127 0 0");
    EXPECT_EQ(ParseScript("1 0x4c").ToString(), "1 [error]");
    EXPECT_STREQ(GetOpName(static_cast<opcodetype>(0xb5)), "UNKNOWN_OPCODE");
}

TEST(Script, SigOpCountStopsAtBadEncoding)
{
    EXPECT_EQ(ParseScript("CHECKSIG CHECKSIGVERIFY CHECKMULTISIG CHECKMULTISIGVERIFY").GetSigOpCount(), 42);
    EXPECT_EQ(ParseScript("[ac] CHECKSIG").GetSigOpCount(), 1); // data is not counted
    EXPECT_EQ(ParseScript("CHECKSIG 0x4c CHECKSIG").GetSigOpCount(), 1);
}

TEST(Script, FindAndDeleteAtOperationBoundaries)
{
    // Table: script, pattern, count, result; a pattern that is not one
    // whole operation can match across boundaries of what it leaves.
    const struct {
        const char* pszScript;
        const char* pszPattern;
        int nFound;
        const char* pszResult;
    } vCases[] = {
        {"0x02abab 0x02abab 0x02abab", "0x02abab", 3, ""},
        {"0x01ab 0x02abab 0x01ab", "0x01ab", 2, "0x02abab"},
        {"0x4c01ab 0x01ab", "0x01ab", 1, "0x4c01ab"},          // same data, other push form
        {"0x01ab 0x4c", "0x01ab", 1, "0x4c"},                  // undecodable tail kept
        {"0x4c 0x01ab", "0x01ab", 0, "0x4c01ab"},              // one PUSHDATA1 operation
        {"0x4c4c4c01", "0x4c", 3, "0x01"},                     // each erase exposes the next
        {"0xab 0x01ab 0xab", "0xab", 2, "0x01ab"},
        {"0x01ab01", "0x01ab", 1, "0x01"},
        {"", "0xab", 0, ""},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(std::string(c.pszScript) + " - " + c.pszPattern);
        CScript script = ParseScript(c.pszScript);
        EXPECT_EQ(script.FindAndDelete(ParseScript(c.pszPattern)), c.nFound);
        EXPECT_EQ(HexStr(script), HexStr(ParseScript(c.pszResult)));
    }

    CScript script = ParseScript("[ab] 1 [ab] [abab] 0xab");
    EXPECT_EQ(script.FindAndDelete(ParseScript("[ab]")), 2);
    EXPECT_EQ(script, ParseScript("1 [abab] 0xab"));
    // 0xab inside the push is data, not an operation.
    CScript script2 = ParseScript("[ab] CODESEPARATOR");
    EXPECT_EQ(script2.FindAndDelete(CScript(OP_CODESEPARATOR)), 1);
    EXPECT_EQ(script2, ParseScript("[ab]"));
    EXPECT_EQ(script2.FindAndDelete(CScript()), 0);
}

TEST(Script, SolverRecognisesTheStandardForms)
{
    CKey key;
    key.MakeNewKey();
    valtype vchPubKey = key.GetPubKey();
    uint160 hash160 = Hash160(vchPubKey);

    std::vector<std::pair<opcodetype, valtype>> vSolution;
    ASSERT_TRUE(Solver(CScript() << vchPubKey << OP_CHECKSIG, vSolution));
    ASSERT_EQ(vSolution.size(), 1u);
    EXPECT_EQ(vSolution[0].first, OP_PUBKEY);
    EXPECT_EQ(vSolution[0].second, vchPubKey);

    CScript scriptHash = CScript() << OP_DUP << OP_HASH160 << hash160 << OP_EQUALVERIFY << OP_CHECKSIG;
    ASSERT_TRUE(Solver(scriptHash, vSolution));
    ASSERT_EQ(vSolution.size(), 1u);
    EXPECT_EQ(vSolution[0].first, OP_PUBKEYHASH);
    uint160 hashOut;
    EXPECT_TRUE(ExtractHash160(scriptHash, hashOut));
    EXPECT_EQ(hashOut, hash160);

    // Near misses.
    EXPECT_FALSE(Solver(CScript() << valtype(32, 2) << OP_CHECKSIG, vSolution));
    EXPECT_FALSE(Solver(scriptHash + CScript(OP_NOP), vSolution));
    EXPECT_FALSE(Solver(CScript() << vchPubKey << OP_CHECKSIG << OP_PUSHDATA1, vSolution)); // trailing garbage
    EXPECT_FALSE(Solver(CScript() << OP_DUP << OP_HASH160 << valtype(19, 1) << OP_EQUALVERIFY << OP_CHECKSIG, vSolution));
    EXPECT_FALSE(ExtractHash160(CScript() << vchPubKey << OP_CHECKSIG, hashOut));
    EXPECT_TRUE(vSolution.empty());
}

namespace {

// What VerifySignature cost on spend, which it must find valid: the costly
// steps it took (see CScriptCosts).
struct CCost {
    uint64 nHashes, nChecks, nScans;
};

CCost CostToVerify(const CSpend& spend)
{
    CScriptCosts& costs = ScriptCosts();
    CCost before{costs.nSignatureHashes, costs.nSignatureChecks, costs.nCodeScans};
    EXPECT_TRUE(spend.Verify());
    return {costs.nSignatureHashes - before.nHashes, costs.nSignatureChecks - before.nChecks,
            costs.nCodeScans - before.nScans};
}

// The lock "DROP 1": the unlocking script only has to run.
const CScript LOCK_DROP_TRUE = CScript() << OP_DROP << OP_1;

} // namespace

TEST(Script, CheckMultiSigHashesTheTransactionOncePerSignatureType)
{
    // One CHECKMULTISIG of a one-byte signature against 990 one-byte keys
    // (00, the point at infinity, is a key form). The hash a signature
    // covers does not depend on the key, so checking the keys must not hash
    // the (possibly long) script once per key: that is quadratic in the bytes
    // a peer sends, with no proof of work, fee or coin needed (the unlocking
    // script runs before the lock refuses it).
    CScript scriptSig = CScript() << OP_0 << valtype(1, HASHTYPE_ALL) << OP_1;
    for (int i = 0; i < 990; i++)
        scriptSig << valtype(1, 0x00);
    scriptSig.push_int64(990) << OP_CHECKMULTISIG;
    CCost cost = CostToVerify(CSpend(LOCK_DROP_TRUE, scriptSig));
    EXPECT_EQ(cost.nHashes, 1u);
    // And the same pair tried again is not verified again.
    EXPECT_EQ(cost.nChecks, 1u);
}

TEST(Script, CheckMultiSigScansTheSignedCodeOncePerOperation)
{
    // 495 distinct signatures of one hash type: removing each signature's
    // push from the signed code with its own pass over the script would be
    // quadratic in what a peer sends. One pass builds the signed code, one
    // more is the hash's own.
    CScript scriptSig = CScript() << OP_0;
    const int nSigs = 495;
    for (int i = 0; i < nSigs; i++)
        scriptSig << valtype{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), HASHTYPE_ALL};
    scriptSig.push_int64(nSigs);
    for (int i = 0; i < nSigs; i++)
        scriptSig << valtype(1, 0x00);
    scriptSig.push_int64(nSigs) << OP_CHECKMULTISIG;
    CCost cost = CostToVerify(CSpend(LOCK_DROP_TRUE, scriptSig));
    EXPECT_EQ(cost.nScans, 2u);
    EXPECT_EQ(cost.nHashes, 1u);
}

TEST(Script, CheckMultiSigChecksEachSignatureAgainstARepeatedKeyOnce)
{
    // Rounds of one well-formed signature tried against 990 copies of the
    // one-byte key 00. Each try is the same check (same signed hash, key and
    // signature), so a round costs one verification, not 990: 48,510 of
    // them would be seconds of work for 100 kB that anyone may send (this
    // transaction is even valid, so it would be relayed and mined).
    CKey key;
    key.MakeNewKey();
    valtype vchSig;
    ASSERT_TRUE(key.Sign(uint256(7), vchSig));
    vchSig.push_back(HASHTYPE_ALL);
    CScript scriptSig;
    uint64 nRounds = 0;
    while (scriptSig.size() < 100000) {
        scriptSig << OP_0 << vchSig << OP_1;
        for (int i = 0; i < 990; i++)
            scriptSig << valtype(1, 0x00);
        scriptSig.push_int64(990) << OP_CHECKMULTISIG << OP_DROP;
        nRounds++;
    }
    ASSERT_LE(2 * nRounds, static_cast<uint64>(MAX_SCRIPT_OPS));
    CCost cost = CostToVerify(CSpend(CScript() << OP_1, scriptSig));
    EXPECT_EQ(cost.nChecks, nRounds);
    // Every round signs the same code with the same type: one hash in all.
    EXPECT_EQ(cost.nHashes, 1u);
}

namespace {

// The signature hash as a copy of the transaction shaped by the hash type,
// encoded whole: the slow, obvious form the streamed one must equal.
uint256 ReferenceSignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    if (nIn >= txTo.vin.size())
        return 1;
    CTransaction txTmp(txTo);
    scriptCode.FindAndDelete(CScript(OP_CODESEPARATOR));
    for (CTxIn& txin : txTmp.vin)
        txin.scriptSig.clear();
    txTmp.vin[nIn].scriptSig = scriptCode;
    if ((nHashType & 0x1f) == HASHTYPE_NONE) {
        txTmp.vout.clear();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn)
                txTmp.vin[i].nSequence = 0;
    } else if ((nHashType & 0x1f) == HASHTYPE_SINGLE) {
        if (nIn >= txTmp.vout.size())
            return 1;
        txTmp.vout.resize(nIn + 1);
        for (unsigned int i = 0; i < nIn; i++)
            txTmp.vout[i].SetNull();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn)
                txTmp.vin[i].nSequence = 0;
    }
    if (nHashType & HASHTYPE_ANYONE_CAN_PAY) {
        txTmp.vin[0] = txTmp.vin[nIn];
        txTmp.vin.resize(1);
    }
    CHashWriter ss(SERIAL_HASH, VERSION);
    ss << txTmp << static_cast<int32_t>(nHashType);
    return ss.GetHash();
}

// Three inputs with distinct scripts and sequences, two outputs.
CTransaction ThreeInputTransaction()
{
    CTransaction tx;
    tx.nVersion = 3;
    tx.nLockTime = 77;
    for (unsigned int i = 0; i < 3; i++)
        tx.vin.emplace_back(COutPoint(uint256(100 + i), i), CScript() << valtype(5 + i, 0x42), 10 + i);
    tx.vout.emplace_back(1000, CScript() << OP_DUP << OP_DROP);
    tx.vout.emplace_back(2000, CScript() << OP_TRUE);
    return tx;
}

// The 201-operation lock a hostile review used: one key, a hundred
// "2DUP CHECKSIGVERIFY" and a last CHECKSIG, all over the same signed code.
CScript HundredfoldCheckSig(const valtype& vchPubKey)
{
    CScript script = CScript() << vchPubKey;
    for (int i = 0; i < 100; i++)
        script << OP_2DUP << OP_CHECKSIGVERIFY;
    return script << OP_CHECKSIG;
}

} // namespace

TEST(Script, SignatureHashEqualsTheCopiedTransactionForEveryShape)
{
    const CTransaction tx = ThreeInputTransaction();
    const CScript scriptCode = CScript() << OP_DUP << OP_CODESEPARATOR << valtype(3, 7) << OP_CHECKSIG;
    for (int nBase : {0, int(HASHTYPE_ALL), int(HASHTYPE_NONE), int(HASHTYPE_SINGLE), 4, 0x1f}) {
        for (int nFlag : {0, int(HASHTYPE_ANYONE_CAN_PAY), 0x40}) {
            for (unsigned int nIn = 0; nIn < 4; nIn++) {
                SCOPED_TRACE(testing::Message() << "type " << (nBase | nFlag) << " input " << nIn);
                EXPECT_EQ(SignatureHash(scriptCode, tx, nIn, nBase | nFlag),
                          ReferenceSignatureHash(scriptCode, tx, nIn, nBase | nFlag));
            }
        }
    }
    // Separators are taken out of the code as the copy's FindAndDelete takes
    // them: only whole operations, the rest after an undecodable byte kept.
    // Codes read in place from a later position sign the same as a copy.
    const char* vpszCodes[] = {
        "CODESEPARATOR CODESEPARATOR DUP CODESEPARATOR",
        "[ab] [abab] CODESEPARATOR [ab]",            // the byte inside pushes stays
        "DUP CODESEPARATOR 0x4c05ab",                // a push that runs past the end
        "CODESEPARATOR 0xab4d 0xab",
        "",
        "CODESEPARATOR",
    };
    for (const char* pszCode : vpszCodes) {
        SCOPED_TRACE(pszCode);
        const CScript script = ParseScript(pszCode);
        EXPECT_EQ(SignatureHash(script, tx, 1, HASHTYPE_ALL), ReferenceSignatureHash(script, tx, 1, HASHTYPE_ALL));
        const CScript scriptLonger = ParseScript("DUP 7 " + std::string(pszCode));
        EXPECT_EQ(SignatureHashOfCode(scriptLonger, scriptLonger.begin() + 2, tx, 1, HASHTYPE_ALL),
                  ReferenceSignatureHash(script, tx, 1, HASHTYPE_ALL));
    }
    // SINGLE with no output at the input's index: the number 1.
    EXPECT_EQ(SignatureHash(scriptCode, tx, 2, HASHTYPE_SINGLE), uint256(1));
}

TEST(Script, RepeatedChecksOverTheSameCodeHashTheTransactionOnce)
{
    // The review's amplifier: 101 checks of one signature by one key hashed
    // the whole spending transaction 101 times per input. Over the same
    // signed code and hash type it is one hash per input; a second hash type
    // costs exactly one more.
    CKey key;
    key.MakeNewKey();
    const CScript scriptPubKey = HundredfoldCheckSig(key.GetPubKey());
    for (int nHashType : {HASHTYPE_ALL, HASHTYPE_NONE}) {
        CSpend spend(scriptPubKey);
        valtype vchSig;
        ASSERT_TRUE(key.Sign(SignatureHash(scriptPubKey, spend.txTo, 0, nHashType), vchSig));
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        spend.txTo.vin[0].scriptSig = CScript() << vchSig;
        CCost cost = CostToVerify(spend);
        EXPECT_EQ(cost.nHashes, 1u);
    }

    // Signatures of two types alternating over the same code: two hashes.
    CSpend spend(CScript() << OP_CHECKSIG << OP_VERIFY << OP_CHECKSIG << OP_VERIFY << OP_CHECKSIG);
    CScript scriptSig;
    for (int nHashType : {HASHTYPE_ALL, HASHTYPE_NONE, HASHTYPE_ALL}) {
        valtype vchSig;
        ASSERT_TRUE(key.Sign(SignatureHash(spend.txFrom.vout[0].scriptPubKey, spend.txTo, 0, nHashType), vchSig));
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        // Pushed below the pairs before it: the first pair is checked first.
        scriptSig = (CScript() << vchSig << key.GetPubKey()) + scriptSig;
    }
    spend.txTo.vin[0].scriptSig = scriptSig;
    EXPECT_EQ(CostToVerify(spend).nHashes, 2u);
}

TEST(Script, SigOpBoundCountsWhatAScriptCanCheck)
{
    struct Case {
        const char* pszScript;
        unsigned int nBound;
    } cases[] = {
        {"", 0},
        {"CHECKSIG", 1},
        {"CHECKSIGVERIFY CHECKSIG", 2},
        {"[ac] [ad] [ae]", 0},             // data is not counted
        {"0 CHECKMULTISIG", 0},            // no keys: nothing to check
        {"1 CHECKMULTISIG", 1},
        {"16 CHECKMULTISIGVERIFY", 16},
        {"3 2 CHECKMULTISIG", 2},          // the count just before decides
        {"17 CHECKMULTISIG", 1000},        // a pushed number: any count up to the stack's size
        {"DUP CHECKMULTISIG", 1000},
        {"CHECKMULTISIG", 1000},
        {"2 IF CHECKMULTISIG ENDIF", 1000}, // not preceded by a key count
        {"CHECKSIG 0x4c CHECKSIG", 1},     // stops where decoding stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszScript);
        EXPECT_EQ(ParseScript(c.pszScript).GetSigOpBound(), c.nBound);
    }
    EXPECT_EQ(HundredfoldCheckSig(valtype(33, 2)).GetSigOpBound(), 101u);
}

TEST(Script, SignatureHashBytesStayWithinTheirBound)
{
    // Every hash a spend computes is within SigHashBytesBound of the
    // unsigned transaction and the longer script, whether its code comes
    // from the lock or from the unlocking script, and for a long code the
    // bound is nearly met.
    CKey key;
    key.MakeNewKey();
    const CScript scriptLong = HundredfoldCheckSig(key.GetPubKey());
    ASSERT_GT(scriptLong.size(), 252u); // a wider length prefix than the empty script's
    CSpend spend(scriptLong);
    spend.txTo.vin[0].scriptSig = CScript() << valtype(70, 1) << valtype(1, HASHTYPE_ALL) << OP_DROP;
    const uint64 nBound = SigHashBytesBound(UnsignedTxBytes(spend.txTo), scriptLong.size());
    CScriptCosts& costs = ScriptCosts();
    for (int nHashType : {int(HASHTYPE_ALL), int(HASHTYPE_NONE), int(HASHTYPE_SINGLE), HASHTYPE_ALL | HASHTYPE_ANYONE_CAN_PAY}) {
        uint64 nBefore = costs.nSignatureHashBytes;
        SignatureHash(scriptLong, spend.txTo, 0, nHashType);
        EXPECT_LE(costs.nSignatureHashBytes - nBefore, nBound);
        if (nHashType == HASHTYPE_ALL) {
            EXPECT_GE(costs.nSignatureHashBytes - nBefore + 8, nBound);
        }
    }

    // A check inside a long unlocking script signs the rest of it; the lock
    // is two bytes.
    CSpend spendUnlocking(LOCK_DROP_TRUE);
    CScript scriptSig = CScript() << valtype(71, 1) << key.GetPubKey() << OP_CHECKSIG;
    for (int i = 0; i < 4; i++)
        scriptSig << valtype(520, 0x77);
    spendUnlocking.txTo.vin[0].scriptSig = scriptSig;
    const uint64 nBefore = costs.nSignatureHashBytes;
    EXPECT_TRUE(spendUnlocking.Verify());
    const uint64 nHashed = costs.nSignatureHashBytes - nBefore;
    EXPECT_GT(nHashed, 4 * 520u);
    EXPECT_LE(nHashed, SigHashBytesBound(UnsignedTxBytes(spendUnlocking.txTo),
                                         std::max(scriptSig.size(), LOCK_DROP_TRUE.size())));
}

TEST(Script, RandomScriptsStayWithinTheirSigOpAndHashBounds)
{
    // Scripts drawn from operations that move, copy and count stack items
    // around signature checks, with signatures and keys in forms that reach
    // the verifier: whatever a script does, the checks, hashes and hashed
    // bytes it causes stay within what GetSigOpBound and SigHashBytesBound
    // allow for it before it runs.
    std::mt19937 rng(20240611);
    const valtype vchKey = [] {
        valtype vch(33, 0x11);
        vch[0] = 0x02;
        return vch;
    }();
    // Mostly data and checks, so that most scripts get as far as a check;
    // the rest reorder, copy and count, or open branches.
    const opcodetype vChecks[] = {OP_CHECKSIG, OP_CHECKSIG, OP_CHECKSIG, OP_CHECKSIGVERIFY,
                                  OP_CHECKMULTISIG, OP_CHECKMULTISIG, OP_CHECKMULTISIGVERIFY};
    const opcodetype vOps[] = {OP_0, OP_1, OP_2, OP_3, OP_16, OP_DUP, OP_2DUP, OP_3DUP, OP_OVER, OP_PICK,
                               OP_ROLL, OP_SWAP, OP_DEPTH, OP_DROP, OP_1ADD, OP_CODESEPARATOR, OP_TOALTSTACK,
                               OP_FROMALTSTACK, OP_NOT, OP_DUP, OP_2DUP, OP_OVER, OP_SWAP};
    // Branches are drawn rarely: most of them end a script early.
    const opcodetype vBranches[] = {OP_IF, OP_NOTIF, OP_ELSE, OP_ENDIF};
    auto RandomSig = [&]() {
        valtype vchSig(8 + rng() % 64, static_cast<unsigned char>(rng()));
        vchSig.back() = static_cast<unsigned char>(rng() % 3 == 0 ? HASHTYPE_NONE : HASHTYPE_ALL);
        return vchSig;
    };
    auto RandomScript = [&](size_t nItems) {
        CScript script;
        for (size_t i = 0; i < nItems; i++) {
            switch (rng() % 12) {
            case 0:
            case 6:
            case 7:
                script << RandomSig() << vchKey;
                break;
            case 1: {
                // Signatures and keys as a multisig check takes them, its
                // counts pushed or left to what the stack holds.
                const int nKeys = 1 + static_cast<int>(rng() % 3);
                const int nSigs = static_cast<int>(rng() % (nKeys + 1));
                script << OP_0;
                for (int k = 0; k < nSigs; k++)
                    script << RandomSig();
                script << static_cast<opcodetype>(OP_1 + nSigs - 1);
                for (int k = 0; k < nKeys; k++)
                    script << vchKey;
                if (rng() % 2)
                    script << static_cast<opcodetype>(OP_1 + nKeys - 1);
                break;
            }
            case 2:
            case 3:
            case 4:
                script << vChecks[rng() % (sizeof(vChecks) / sizeof(vChecks[0]))];
                break;
            case 5:
                script << vBranches[rng() % (sizeof(vBranches) / sizeof(vBranches[0]))];
                break;
            default:
                script << vOps[rng() % (sizeof(vOps) / sizeof(vOps[0]))];
            }
        }
        return script;
    };
    CScriptCosts& costs = ScriptCosts();
    const uint64 nChecksAtStart = costs.nSignatureChecks;
    for (int nRound = 0; nRound < 10000; nRound++) {
        // The unlocking script starts with pairs to check, so that early
        // operations do not all run out of stack.
        CScript scriptStart;
        for (int k = 0; k < 3; k++)
            scriptStart << RandomSig() << vchKey;
        CSpend spend(RandomScript(1 + rng() % 40), scriptStart + RandomScript(rng() % 40));
        const CScript& scriptSig = spend.txTo.vin[0].scriptSig;
        const CScript& scriptPubKey = spend.txFrom.vout[0].scriptPubKey;
        const uint64 nBound = scriptSig.GetSigOpBound() + scriptPubKey.GetSigOpBound();
        const uint64 nBytesBound =
            nBound * SigHashBytesBound(UnsignedTxBytes(spend.txTo), std::max(scriptSig.size(), scriptPubKey.size()));
        const uint64 nChecks = costs.nSignatureChecks, nHashes = costs.nSignatureHashes;
        const uint64 nBytes = costs.nSignatureHashBytes;
        spend.Verify();
        SCOPED_TRACE(scriptSig.ToString() + " | " + scriptPubKey.ToString());
        ASSERT_LE(costs.nSignatureChecks - nChecks, nBound);
        ASSERT_LE(costs.nSignatureHashes - nHashes, nBound);
        ASSERT_LE(costs.nSignatureHashBytes - nBytes, nBytesBound);
    }
    // The draw reaches the verifier often, or the bounds were not tried.
    EXPECT_GT(costs.nSignatureChecks - nChecksAtStart, 3000u);
}
