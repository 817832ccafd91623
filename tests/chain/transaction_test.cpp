#include <gtest/gtest.h>

#include <stdexcept>

#include "chain/consensus.h"
#include "chain/transaction.h"
#include "core/strencodings.h"

namespace {

CTransaction MakeSpend(std::vector<COutPoint> vOutPoints, std::vector<int64> vValues)
{
    CTransaction tx;
    for (const COutPoint& outpoint : vOutPoints)
        tx.vin.emplace_back(outpoint, CScript() << OP_1);
    for (int64 nValue : vValues)
        tx.vout.emplace_back(nValue, CScript() << OP_1);
    return tx;
}

CTransaction MakeCoinbaseWithScript(size_t nScriptBytes)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(), CScript());
    tx.vin[0].scriptSig.assign(nScriptBytes, 0x51);
    tx.vout.emplace_back(50, CScript() << OP_1);
    return tx;
}

const COutPoint A(uint256(1), 0);
const COutPoint B(uint256(1), 1);

} // namespace

TEST(Transaction, CheckTransactionTable)
{
    struct Case {
        const char* pszName;
        CTransaction tx;
        bool fValid;
    };
    CTransaction txNoInputs = MakeSpend({}, {1});
    CTransaction txNoOutputs = MakeSpend({A}, {});
    const Case vCases[] = {
        {"plain", MakeSpend({A, B}, {1, 2}), true},
        {"no inputs", txNoInputs, false},
        {"no outputs", txNoOutputs, false},
        {"zero output", MakeSpend({A}, {0}), true},
        {"negative output", MakeSpend({A}, {-1}), false},
        {"output at cap", MakeSpend({A}, {MONEY_SUPPLY_CAP}), true},
        {"output above cap", MakeSpend({A}, {MONEY_SUPPLY_CAP + 1}), false},
        {"total at cap", MakeSpend({A}, {MONEY_SUPPLY_CAP - 1, 1}), true},
        {"total above cap", MakeSpend({A}, {MONEY_SUPPLY_CAP, 1}), false},
        {"duplicate inputs", MakeSpend({A, B, A}, {1}), false},
        {"null prevout", MakeSpend({A, COutPoint()}, {1}), false},
        {"coinbase script 1 byte", MakeCoinbaseWithScript(1), false},
        {"coinbase script 2 bytes", MakeCoinbaseWithScript(2), true},
        {"coinbase script 100 bytes", MakeCoinbaseWithScript(100), true},
        {"coinbase script 101 bytes", MakeCoinbaseWithScript(101), false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.tx.CheckTransaction(), c.fValid);
    }
}

TEST(Transaction, GetValueOutThrowsOutOfRange)
{
    EXPECT_EQ(MakeSpend({A}, {1, 2, 3}).GetValueOut(), 6);
    EXPECT_EQ(MakeSpend({A}, {MONEY_SUPPLY_CAP}).GetValueOut(), MONEY_SUPPLY_CAP);
    const std::pair<std::vector<int64>, const char*> vCases[] = {
        {{5, -1}, "CTransaction::GetValueOut() : negative value"},
        {{MONEY_SUPPLY_CAP + 1}, "CTransaction::GetValueOut() : value too high"},
        {{MONEY_SUPPLY_CAP, 1}, "CTransaction::GetValueOut() : total out of range"},
    };
    for (const auto& c : vCases) {
        try {
            MakeSpend({A}, c.first).GetValueOut();
            ADD_FAILURE() << "no exception for " << c.second;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.second);
        }
    }
}

TEST(Transaction, EncodingAndIdentifierAreFixed)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(1), 2), CScript() << OP_1, 0xfffffffe);
    tx.vout.emplace_back(5000000000LL, CScript() << OP_DUP);
    tx.nLockTime = 7;
    CDataStream ss(SERIAL_NET, VERSION);
    ss << tx;
    EXPECT_EQ(HexStr(reinterpret_cast<const unsigned char*>(ss.data()),
                     reinterpret_cast<const unsigned char*>(ss.data()) + ss.size()),
              "01000000"                                                                 // version
              "01" "0100000000000000000000000000000000000000000000000000000000000000" // 1 input: hash
              "02000000" "0151" "feffffff"                                               // n, script, sequence
              "01" "00f2052a01000000" "0176"                                             // 1 output
              "07000000");                                                               // lock time
    // Double SHA-256 of exactly those bytes, shown as a number.
    EXPECT_EQ(tx.GetHash().GetHex(), "ce65632d0e9031434893a46344d716bd5cea077de31047a1959dacf33e625d18");

    CTransaction txBack;
    ss >> txBack;
    EXPECT_EQ(txBack, tx);
}

TEST(Transaction, DebugText)
{
    CTransaction tx = MakeSpend({A}, {123456789, 1});
    tx.vout[1].scriptPubKey = CScript() << OP_1;
    tx.vin[0].nSequence = 5;
    std::string str = tx.ToString();
    EXPECT_EQ(str.substr(0, 19), "CTransaction(hash=" + tx.GetHash().ToString().substr(0, 1));
    EXPECT_NE(str.find(", ver=1, vin.size=1, vout.size=2, nLockTime=0)\n"), std::string::npos);
    EXPECT_NE(str.find("    CTxIn(COutPoint(000000, 0), scriptSig=1, nSequence=5)\n"), std::string::npos);
    EXPECT_NE(str.find("    CTxOut(error)\n"), std::string::npos);

    CTransaction txCoinbase;
    txCoinbase.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_2);
    txCoinbase.vout.emplace_back(150000000, CScript() << OP_DUP << OP_HASH160 << uint160(0) << OP_EQUALVERIFY << OP_CHECKSIG);
    std::string strCoinbase = txCoinbase.ToString();
    EXPECT_NE(strCoinbase.find("CTxIn(COutPoint(000000, -1), coinbase 5152)"), std::string::npos);
    EXPECT_NE(strCoinbase.find("CTxOut(nValue=1.50000000, scriptPubKey=OP_DUP OP_HASH160 0x0000)"), std::string::npos);
}
