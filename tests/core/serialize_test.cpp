/*
 * Checks the byte format that CDataStream and the serialization templates produce, and how
 * decoding behaves on bad input. The first tests compare exact hex for compact sizes, integers,
 * strings, vectors and pairs, then read the same stream back until it is empty. A sample record
 * combines these kinds and shows that the hash context may leave a field out. The remaining tests
 * forge, cut and garble lengths: decoding must fail with a stream failure and must not reserve
 * memory on the word of an announced length.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "core/serialize.h"
#include "core/strencodings.h"
#include "core/streams.h"
#include "core/uint256.h"

namespace {

struct CompactSizeCase {
    uint64 n;
    const char* pszHex;
};

// Values on both sides of each change of width: up to 252 the byte is the value itself, while fd,
// fe and ff announce 2, 4 or 8 little-endian bytes. So 253 becomes fd fd 00, where the first fd is
// the marker and the second the low byte.
const CompactSizeCase vCompactSizeCases[] = {
    {0, "00"},
    {252, "fc"},
    {253, "fdfd00"},
    {0xffff, "fdffff"},
    {0x10000, "fe00000100"},
    {0xffffffff, "feffffffff"},
    {0x100000000, "ff0000000001000000"},
};

std::string StreamHex(const CDataStream& ss)
{
    return HexStr(reinterpret_cast<const unsigned char*>(ss.data()),
                  reinterpret_cast<const unsigned char*>(ss.data()) + ss.size());
}

CDataStream StreamFromHex(const std::string& strHex)
{
    std::vector<unsigned char> vch = ParseHex(strHex);
    return CDataStream(vch, SERIAL_NET, VERSION);
}

// A record with one field of each kind, as chain records are built.
struct CSampleRecord {
    int32_t nVersion = 1;
    uint256 hash;
    std::vector<unsigned char> vchScript;
    std::vector<std::pair<std::string, int64>> vEntries;
    uint32_t nLockTime = 0;

    SERIALIZE_METHODS(CSampleRecord)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        // The parameter nVersion hides the member of the same name; without this-> the stream's
        // version would be serialized in place of the record's.
        READWRITE(this->nVersion);
        READWRITE(hash);
        READWRITE(vchScript);
        READWRITE(vEntries);
        // Under SERIAL_HASH these 4 bytes are neither written nor counted, so the lock time cannot
        // influence the record's hash.
        if (!(nType & SERIAL_HASH))
            READWRITE(nLockTime);
    }
};

CSampleRecord MakeSample()
{
    CSampleRecord rec;
    rec.nVersion = -2;
    rec.hash.SetHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    rec.vchScript = {0x76, 0xa9, 0x14, 0x00, 0xff};
    // Covers an empty string, a negative number, a value wider than 32 bits and a string of 300
    // characters, whose length needs the three-byte form fd 2c 01. The whole sample takes 378
    // bytes on disk: 4 + 32 + 6 + 332 for the entries + 4.
    rec.vEntries = {{"tx", 5}, {"", -1}, {std::string(300, 'x'), 1LL << 40}};
    rec.nLockTime = 0xfedcba98;
    return rec;
}

} // namespace

TEST(CompactSize, ShortestFormRoundTrips)
{
    for (const CompactSizeCase& c : vCompactSizeCases) {
        SCOPED_TRACE(c.pszHex);
        CDataStream ss(SERIAL_NET, VERSION);
        WriteCompactSize(ss, c.n);
        EXPECT_EQ(StreamHex(ss), c.pszHex);
        // GetSizeOfCompactSize predicts the width without writing, so it has to agree with what
        // WriteCompactSize produced. This must come before the read, which uses the bytes up.
        EXPECT_EQ(ss.size(), GetSizeOfCompactSize(c.n));
        EXPECT_EQ(ReadCompactSize(ss), c.n);
        EXPECT_TRUE(ss.empty());
    }
}

TEST(CompactSize, NonMinimalFormsDecode)
{
    // The reader accepts a value in a wider form than it needs: 5 may arrive in 3, 5 or 9 bytes.
    // Reading and writing back such input therefore does not always give the same bytes.
    const std::pair<const char*, uint64> vCases[] = {
        {"fd0500", 5},
        {"fe05000000", 5},
        {"ff0500000000000000", 5},
        {"fefc000000", 252},
        {"fffdff000000000000", 0xfffd},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.first);
        CDataStream ss = StreamFromHex(c.first);
        EXPECT_EQ(ReadCompactSize(ss), c.second);
        EXPECT_TRUE(ss.empty());
    }
}

TEST(CompactSize, TruncatedFormsFailWithEndOfData)
{
    // Each entry stops before its number is complete: ff calls for 8 bytes and gets 7, and the
    // empty text lacks even the marker.
    for (const char* pszHex : {"", "fd", "fd05", "fe050000", "ff05000000000000"}) {
        SCOPED_TRACE(pszHex);
        CDataStream ss = StreamFromHex(pszHex);
        try {
            ReadCompactSize(ss);
            // FAIL() returns from the test function, so the remaining cases are not run once one
            // of them fails to throw.
            FAIL() << "no exception";
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
        }
    }
}

TEST(Serialize, IntegersAreLittleEndian)
{
    CDataStream ss(SERIAL_NET, VERSION);
    ss << static_cast<unsigned char>(0xab) << static_cast<int16_t>(-2) << static_cast<uint32_t>(0x01020304)
       << static_cast<int64>(-1) << true;
    // In pieces: ab, then feff for -2, 04030201 for 0x01020304, eight ff bytes for -1, and 01 for
    // true. Negative numbers travel as two's complement.
    EXPECT_EQ(StreamHex(ss), "abfeff04030201ffffffffffffffff01");
    unsigned char c = 0;
    int16_t n16 = 0;
    uint32_t n32 = 0;
    int64 n64 = 0;
    bool f = false;
    ss >> c >> n16 >> n32 >> n64 >> f;
    EXPECT_EQ(c, 0xab);
    EXPECT_EQ(n16, -2);
    EXPECT_EQ(n32, 0x01020304u);
    EXPECT_EQ(n64, -1);
    EXPECT_TRUE(f);
    EXPECT_TRUE(ss.empty());
}

TEST(Serialize, StringsVectorsAndPairs)
{
    CDataStream ss(SERIAL_DISK, VERSION);
    std::vector<uint32_t> vn = {1, 0xffffffff};
    ss << std::string("abc") << std::vector<unsigned char>{1, 2} << vn << std::make_pair(std::string("tx"), static_cast<int32_t>(7));
    // One literal per item. Strings and vectors start with their element count, not their byte
    // count: the two uint32_t values have the prefix 02 and 8 bytes of data. A pair is just its
    // two members in order, with no prefix of its own.
    EXPECT_EQ(StreamHex(ss), "03616263" "020102" "0201000000ffffffff" "027478" "07000000");

    std::string str;
    std::vector<unsigned char> vch;
    std::vector<uint32_t> vnOut;
    std::pair<std::string, int32_t> item;
    ss >> str >> vch >> vnOut >> item;
    EXPECT_EQ(str, "abc");
    EXPECT_EQ(vch, (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(vnOut, vn);
    EXPECT_EQ(item.first, "tx");
    EXPECT_EQ(item.second, 7);
}

TEST(Serialize, RecordRoundTripsAndSizeMatches)
{
    CSampleRecord rec = MakeSample();
    for (int nType : {SERIAL_NET, SERIAL_DISK, SERIAL_HASH}) {
        SCOPED_TRACE(nType);
        CDataStream ss(nType, VERSION);
        ss << rec;
        EXPECT_EQ(ss.size(), GetSerializeSize(rec, nType));
        // The hash form lacks nLockTime, so a record read from it could not equal the original;
        // only its size is compared.
        if (nType == SERIAL_HASH)
            continue;
        CSampleRecord out;
        ss >> out;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(out.nVersion, rec.nVersion);
        EXPECT_EQ(out.hash, rec.hash);
        EXPECT_EQ(out.vchScript, rec.vchScript);
        EXPECT_EQ(out.vEntries, rec.vEntries);
        EXPECT_EQ(out.nLockTime, rec.nLockTime);
    }
}

TEST(Serialize, HashContextLeavesFieldsOut)
{
    CSampleRecord rec = MakeSample();
    // The difference of 4 is nLockTime, the one field the hash context skips.
    EXPECT_EQ(GetSerializeSize(rec, SERIAL_DISK), GetSerializeSize(rec, SERIAL_HASH) + 4);
    uint256 hash = SerializeHash(rec);
    rec.nLockTime++;
    EXPECT_EQ(SerializeHash(rec), hash);
    // With SERIAL_DISK the lock time is part of the hashed bytes, so the result differs from the
    // default context.
    EXPECT_NE(SerializeHash(rec, SERIAL_DISK), hash);
}

TEST(Serialize, DoubleSha256OfKnownInput)
{
    // SHA-256(SHA-256("hello")), shown as a number (byte-reversed digest).
    std::string str = "hello";
    uint256 hash = Hash(str);
    EXPECT_EQ(hash.GetHex(), "503d8319a48348cdc610a582f7bf754b5833df65038606eb48510790dfc99595");
}

TEST(DecodeLimit, OversizedLengthsRefusedBeforeAllocation)
{
    struct Case {
        const char* pszHex;
        const char* pszWhat;
    };
    // 0x02000001 announced, nothing carried.
    const Case vCases[] = {
        {"fe01000002", "Vector size too large"},
        {"ffffffffffffffffff", "Vector size too large"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszHex);
        {
            CDataStream ss = StreamFromHex(c.pszHex);
            std::vector<unsigned char> vch;
            try {
                ss >> vch;
                FAIL() << "no exception";
            } catch (const std::ios_base::failure& e) {
                EXPECT_STREQ(e.what(), c.pszWhat);
            }
            // A capacity of 0 shows that the length was refused before any memory was reserved;
            // size() alone would not reveal a reservation.
            EXPECT_EQ(vch.capacity(), 0u);
        }
        {
            CDataStream ss = StreamFromHex(c.pszHex);
            // The limit applies to the element count, so the same prefix is refused for 32-byte
            // elements too.
            std::vector<uint256> v;
            EXPECT_THROW(ss >> v, stream_failure);
            EXPECT_EQ(v.capacity(), 0u);
        }
        {
            CDataStream ss = StreamFromHex(c.pszHex);
            std::string str;
            try {
                ss >> str;
                FAIL() << "no exception";
            } catch (const std::ios_base::failure& e) {
                EXPECT_STREQ(e.what(), "String size too large");
            }
        }
    }
}

TEST(DecodeLimit, ForgedLengthAtLimitAllocatesOneBatchAtMost)
{
    // 0x02000000 announced (accepted), but only 10 bytes carried.
    std::string strHex = "fe00000002" + std::string(20, 'a');
    {
        CDataStream ss = StreamFromHex(strHex);
        std::vector<unsigned char> vch;
        try {
            ss >> vch;
            FAIL() << "no exception";
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
        }
        // Memory may grow only as data arrives: 33,554,432 bytes are announced, yet the read fails
        // within the first batch.
        EXPECT_LE(vch.capacity(), DECODE_BATCH_BYTES);
    }
    {
        CDataStream ss = StreamFromHex(strHex);
        std::vector<uint256> v;
        EXPECT_THROW(ss >> v, stream_failure);
        // Capacity counts elements, hence the multiplication. Trusting the prefix here would
        // reserve 33,554,432 × 32 bytes, which is 1 GiB.
        EXPECT_LE(v.capacity() * sizeof(uint256), DECODE_BATCH_BYTES);
    }
    {
        CDataStream ss = StreamFromHex(strHex);
        std::string str;
        EXPECT_THROW(ss >> str, stream_failure);
        EXPECT_LE(str.capacity(), DECODE_BATCH_BYTES);
    }
}

TEST(DecodeLimit, LargeVectorAcrossBatchesRoundTrips)
{
    // Two full batches and a partial one, so decoding has to continue at the right offset twice
    // and then stop short of a full batch.
    std::vector<unsigned char> vch(DECODE_BATCH_BYTES * 2 + 17);
    for (size_t i = 0; i < vch.size(); i++)
        vch[i] = static_cast<unsigned char>(i * 7);
    CDataStream ss(SERIAL_DISK, VERSION);
    ss << vch;
    std::vector<unsigned char> vchOut;
    ss >> vchOut;
    EXPECT_EQ(vchOut, vch);
    EXPECT_TRUE(ss.empty());
}

TEST(CorruptRecord, EveryTruncationThrowsStreamFailure)
{
    CDataStream ssFull(SERIAL_DISK, VERSION);
    ssFull << MakeSample();
    std::string strFull = ssFull.str();
    // Tries each proper prefix, from no bytes up to one byte short. All must fail, because the
    // disk form ends with nLockTime and so needs its last byte.
    for (size_t nLen = 0; nLen < strFull.size(); nLen++) {
        SCOPED_TRACE(nLen);
        CDataStream ss(strFull.data(), strFull.data() + nLen, SERIAL_DISK, VERSION);
        CSampleRecord rec;
        try {
            ss >> rec;
            FAIL() << "no exception";
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
        }
        // A failed read also discards what was left, so no partial data remains to be taken for
        // the next item.
        EXPECT_TRUE(ss.empty());
    }
}

TEST(CorruptRecord, GarbledLengthsNeverOverAllocate)
{
    CDataStream ssFull(SERIAL_DISK, VERSION);
    ssFull << MakeSample();
    std::string strFull = ssFull.str();
    // Overwrite every byte in turn with each length prefix byte: decoding must
    // either succeed or throw a stream failure, never crash.
    for (size_t nPos = 0; nPos < strFull.size(); nPos++) {
        for (unsigned char c : {0xfd, 0xfe, 0xff, 0x00, 0xfc}) {
            std::string strBad = strFull;
            strBad[nPos] = static_cast<char>(c);
            CDataStream ss(strBad.data(), strBad.data() + strBad.size(), SERIAL_DISK, VERSION);
            // Declared outside the try block so that its capacity can be checked even after
            // decoding has thrown halfway.
            CSampleRecord rec;
            try {
                ss >> rec;
            } catch (const std::ios_base::failure&) {
            }
            // Byte 36, after the 4-byte version and the 32-byte hash, is the script's length.
            // Turned into ff it makes the next 8 bytes the count, which must still not lead to a
            // large reservation.
            EXPECT_LE(rec.vchScript.capacity(), DECODE_BATCH_BYTES);
        }
    }
}
