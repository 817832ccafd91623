// The published BIP-340 vectors through the signing and checking that
// descriptors use.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <secp256k1.h>

#include "core/handle.h"
#include "transport/address.h"
#include "transport/schnorr.h"

namespace {

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// One row of the file as text, in column order, because LoadVectors fills the members by position.
// An empty strSecret marks a vector that can be verified but not signed.
struct Bip340Vector {
    std::string strIndex, strSecret, strPubKey, strAux, strMessage, strSig, strResult;
};

// bip340-vectors.csv: a header line, then one vector a line (CRLF ends).
std::vector<Bip340Vector> LoadVectors()
{
    // A file that cannot be opened yields no vectors instead of an error here; the size check in
    // the test catches that.
    std::ifstream file(MARROWIN_TEST_DATA_DIR "/bip340-vectors.csv");
    std::vector<Bip340Vector> vVectors;
    std::string strLine;
    std::getline(file, strLine);
    while (std::getline(file, strLine)) {
        // getline stops at the line feed and leaves the carriage return, which would otherwise
        // stay on the last field.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.empty())
            continue;
        std::vector<std::string> vField;
        std::stringstream ss(strLine);
        std::string strField;
        while (std::getline(ss, strField, ','))
            vField.push_back(strField);
        // Splitting drops an empty last field, so a row can come out short; padding to eight keeps
        // indexes 0 to 6 valid. Anything split off beyond the eighth field is cut.
        vField.resize(8);
        vVectors.push_back({vField[0], vField[1], vField[2], vField[3], vField[4], vField[5], vField[6]});
    }
    return vVectors;
}

std::vector<unsigned char> Unhex(const std::string& str)
{
    // Two digits make a byte. A failed decode is recorded with the offending text, but the buffer
    // is still returned and the caller goes on.
    std::vector<unsigned char> vch(str.size() / 2);
    EXPECT_TRUE(HexDecode(str, vch.data(), vch.size())) << str;
    return vch;
}

// Lowers the file's hex to match what HexEncode is compared as. The cast matters because tolower
// is undefined for negative char values.
std::string Lower(std::string str)
{
    for (char& c : str)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return str;
}

// Derives the public key and then the signature and compares both with the published text. The
// exact comparison works because BIP-340 signing is deterministic once secret, message and
// auxiliary bytes are fixed. A failed ASSERT leaves this function but not the calling loop.
void CheckSigning(const secp256k1_context* ctx, const Bip340Vector& v)
{
    const std::vector<unsigned char> vchSecret = Unhex(v.strSecret);
    const std::vector<unsigned char> vchAux = Unhex(v.strAux);
    const std::vector<unsigned char> vchMsg = Unhex(v.strMessage);
    unsigned char vchPubKey[32];
    ASSERT_TRUE(SchnorrPublicKey(ctx, vchSecret.data(), vchPubKey));
    EXPECT_EQ(HexEncode(vchPubKey, 32), Lower(v.strPubKey));
    unsigned char vchSig[64];
    ASSERT_TRUE(SchnorrSign32(ctx, vchSecret.data(), vchMsg.data(), vchAux.data(), vchSig));
    EXPECT_EQ(HexEncode(vchSig, 64), Lower(v.strSig));
    // No auxiliary randomness signs as 32 zero bytes do.
    if (vchAux == std::vector<unsigned char>(32, 0)) {
        ASSERT_TRUE(SchnorrSign32(ctx, vchSecret.data(), vchMsg.data(), nullptr, vchSig));
        EXPECT_EQ(HexEncode(vchSig, 64), Lower(v.strSig));
    }
}

// Compares the verdict both ways: a vector marked TRUE must verify and one with any other result
// must be rejected.
void CheckVerify(const secp256k1_context* ctx, const Bip340Vector& v)
{
    const std::vector<unsigned char> vchPubKey = Unhex(v.strPubKey);
    const std::vector<unsigned char> vchMsg = Unhex(v.strMessage);
    const std::vector<unsigned char> vchSig = Unhex(v.strSig);
    EXPECT_EQ(SchnorrVerify32(ctx, vchPubKey.data(), vchMsg.data(), vchSig.data()), v.strResult == "TRUE");
}

} // namespace

TEST(Schnorr, Bip340Vectors)
{
    SecpCtxPtr ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    ASSERT_TRUE(ctx);
    const std::vector<Bip340Vector> vVectors = LoadVectors();
    // Guards against a missing or shortened file, with which the loop would check little or
    // nothing.
    ASSERT_GE(vVectors.size(), 19u);
    size_t nSigned = 0, nChecked = 0;
    for (const Bip340Vector& v : vVectors) {
        SCOPED_TRACE("vector " + v.strIndex);
        // Only 32-byte messages are ever signed here (digests); the vectors
        // with other message lengths do not apply.
        if (v.strMessage.size() != 64)
            continue;
        // The functions under test take bare pointers, so lengths are settled before decoding: 64
        // digits for a 32-byte key, 128 for a 64-byte signature.
        ASSERT_EQ(v.strPubKey.size(), 64u);
        ASSERT_EQ(v.strSig.size(), 128u);
        if (!v.strSecret.empty()) {
            CheckSigning(ctx.get(), v);
            nSigned++;
        }
        CheckVerify(ctx.get(), v);
        nChecked++;
    }
    // Exact counts make a parsing change that silently skips vectors fail the test.
    EXPECT_EQ(nSigned, 4u);
    EXPECT_EQ(nChecked, 15u);
}

// A secp256k1 secret must lie between 1 and the group order less one, so zero is refused. The
// outputs are filled with 0xcc first, so finding zeros afterwards proves the failing calls wrote
// them.
TEST(Schnorr, BadSecretsZeroTheOutputs)
{
    SecpCtxPtr ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    const unsigned char vchZero[32] = {};
    unsigned char vchMsg[32] = {1};
    unsigned char vchSig[64];
    unsigned char vchPubKey[32];
    memset(vchSig, 0xcc, sizeof(vchSig));
    memset(vchPubKey, 0xcc, sizeof(vchPubKey));
    EXPECT_FALSE(SchnorrSign32(ctx.get(), vchZero, vchMsg, nullptr, vchSig));
    EXPECT_FALSE(SchnorrPublicKey(ctx.get(), vchZero, vchPubKey));
    EXPECT_EQ(std::vector<unsigned char>(vchSig, vchSig + 64), std::vector<unsigned char>(64, 0));
    EXPECT_EQ(std::vector<unsigned char>(vchPubKey, vchPubKey + 32), std::vector<unsigned char>(32, 0));
}
