/*
 * Compares the hash functions with fixed digests, so a change in padding, byte order or the order
 * of the two rounds is caught. Small helpers turn each digest into hex in storage order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/hash.h"
#include "core/strencodings.h"

namespace {

// Digests as the raw bytes the functions produce, in hexadecimal.
std::string Sha256dHex(const std::string& str)
{
    uint256 hash = Hash(str);
    return HexStr(hash.begin(), hash.end());
}

std::string RipemdHex(const std::string& str)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str.data());
    // The end pointer carries the length, so the empty string is simply an empty range.
    uint160 hash = Ripemd160(p, p + str.size());
    return HexStr(hash.begin(), hash.end());
}

} // namespace

TEST(Hash, Ripemd160PublishedVectors)
{
    // The RIPEMD-160 authors' test vectors.
    const std::pair<std::string, const char*> vCases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : vCases) {
        // Shortens the label, or a failure would print all million characters of the last case.
        SCOPED_TRACE(c.first.substr(0, 20));
        EXPECT_EQ(RipemdHex(c.first), c.second);
    }
}

TEST(Hash, DoubleSha256PublishedVectors)
{
    // SHA-256 of the FIPS 180-2 messages, hashed once more.
    EXPECT_EQ(Sha256dHex(""), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
    // The expected value is not the familiar single SHA-256 of "abc" but the SHA-256 of that
    // 32-byte digest.
    EXPECT_EQ(Sha256dHex("abc"), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
}

TEST(Hash, Hash160IsRipemdOfSha256)
{
    // Known Hash160 of the empty string.
    std::vector<unsigned char> vchEmpty;
    // An empty vector still yields a full 20-byte digest.
    uint160 h = Hash160(vchEmpty);
    EXPECT_EQ(HexStr(h.begin(), h.end()), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
}
