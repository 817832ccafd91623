// The one binary encoding shared by the wire, the disk and hashing.
//
// Integers are little-endian with no padding; strings and byte vectors are a
// CompactSize length followed by the bytes; other vectors a CompactSize count
// followed by each element; pairs are first then second; structures list
// their fields in order through SERIALIZE_METHODS. Every serializer receives
// the stream's type (SERIAL_NET, SERIAL_DISK, SERIAL_HASH, plus flags such as
// SERIAL_HEADER_ONLY) and version, so a record can leave fields out by
// context.
//
// Decoding failures throw stream_failure with fixed texts; callers that parse
// outside input catch them. A length above MAX_DECODE_LENGTH is refused before
// anything is allocated, and data is committed in batches of at most
// DECODE_BATCH_BYTES, so a forged length cannot make the decoder allocate
// more than the input actually carries plus one batch.
#pragma once

#include <algorithm>
#include <cstring>
#include <ios>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/types.h"

enum : int {
    SERIAL_NET = 1,
    SERIAL_DISK = 2,
    SERIAL_HASH = 4,
    // Blocks: only the 80-byte header, no transactions.
    SERIAL_HEADER_ONLY = 0x20000,
};

// The serialization version this program writes.
static const int VERSION = 101;

// Largest byte vector, string or element count a decoder accepts.
static const uint64 MAX_DECODE_LENGTH = 0x02000000;

// How much a decoder grows a destination before the bytes for it arrive.
static const size_t DECODE_BATCH_BYTES = 5000000;

// Every decoding failure. It is a std::ios_base::failure, and what() is
// exactly the text given (the standard library would append its own suffix).
class stream_failure : public std::ios_base::failure
{
public:
    explicit stream_failure(const std::string& strWhatIn)
        : std::ios_base::failure(strWhatIn), strWhat(strWhatIn) {}
    const char* what() const noexcept override { return strWhat.c_str(); }

private:
    std::string strWhat;
};

//
// Structures
//

struct CSerActionSerialize {
    static constexpr bool fRead = false;
};
struct CSerActionUnserialize {
    static constexpr bool fRead = true;
};

// Declares Serialize and Unserialize for a structure whose fields are listed
// once in a member template
//     template <typename Stream, typename Operation>
//     void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
// made of READWRITE(field) lines. ser_action.fRead tells the two directions
// apart where a record needs to.
#define SERIALIZE_METHODS(cls)                                                        \
    template <typename Stream>                                                        \
    void Serialize(Stream& s, int nType, int nVersion) const                          \
    {                                                                                 \
        const_cast<cls*>(this)->SerializationOp(s, CSerActionSerialize(), nType, nVersion); \
    }                                                                                 \
    template <typename Stream>                                                        \
    void Unserialize(Stream& s, int nType, int nVersion)                              \
    {                                                                                 \
        SerializationOp(s, CSerActionUnserialize(), nType, nVersion);                 \
    }

#define READWRITE(obj) (::SerReadWrite(s, (obj), nType, nVersion, ser_action))

//
// Integers: sizeof(T) bytes, little-endian.
//

template <typename T>
using EnableIfInteger = std::enable_if_t<std::is_integral_v<T>, int>;

// The unsigned type of the same width (bool travels as one byte).
template <typename T>
using UnsignedOf = std::conditional_t<std::is_same_v<T, bool>, std::enable_if<true, unsigned char>, std::make_unsigned<T>>;

template <typename Stream, typename T, EnableIfInteger<T> = 0>
void Serialize(Stream& s, T a, int, int)
{
    typedef typename UnsignedOf<T>::type U;
    U u = static_cast<U>(a);
    unsigned char buf[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); i++)
        buf[i] = static_cast<unsigned char>(static_cast<uint64>(u) >> (8 * i));
    s.write(reinterpret_cast<const char*>(buf), sizeof(T));
}

template <typename Stream, typename T, EnableIfInteger<T> = 0>
void Unserialize(Stream& s, T& a, int, int)
{
    typedef typename UnsignedOf<T>::type U;
    unsigned char buf[sizeof(T)];
    s.read(reinterpret_cast<char*>(buf), sizeof(T));
    uint64 u = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        u |= static_cast<uint64>(buf[i]) << (8 * i);
    a = static_cast<T>(static_cast<U>(u));
}

//
// CompactSize
//

inline unsigned int GetSizeOfCompactSize(uint64 n)
{
    if (n < 253)
        return 1;
    if (n <= 0xffff)
        return 3;
    if (n <= 0xffffffff)
        return 5;
    return 9;
}

template <typename Stream>
void WriteCompactSize(Stream& s, uint64 n)
{
    if (n < 253) {
        Serialize(s, static_cast<unsigned char>(n), 0, 0);
    } else if (n <= 0xffff) {
        Serialize(s, static_cast<unsigned char>(253), 0, 0);
        Serialize(s, static_cast<uint16_t>(n), 0, 0);
    } else if (n <= 0xffffffff) {
        Serialize(s, static_cast<unsigned char>(254), 0, 0);
        Serialize(s, static_cast<uint32_t>(n), 0, 0);
    } else {
        Serialize(s, static_cast<unsigned char>(255), 0, 0);
        Serialize(s, n, 0, 0);
    }
}

// Accepts every form for every value; nothing checks that the shortest form
// was used.
template <typename Stream>
uint64 ReadCompactSize(Stream& s)
{
    unsigned char chSize = 0;
    Unserialize(s, chSize, 0, 0);
    if (chSize < 253)
        return chSize;
    if (chSize == 253) {
        uint16_t n = 0;
        Unserialize(s, n, 0, 0);
        return n;
    }
    if (chSize == 254) {
        uint32_t n = 0;
        Unserialize(s, n, 0, 0);
        return n;
    }
    uint64 n = 0;
    Unserialize(s, n, 0, 0);
    return n;
}

//
// Structures with Serialize/Unserialize members
//

template <typename T>
using EnableIfRecord = std::enable_if_t<std::is_class_v<T>, int>;

template <typename Stream, typename T, EnableIfRecord<T> = 0>
void Serialize(Stream& s, const T& a, int nType, int nVersion)
{
    a.Serialize(s, nType, nVersion);
}

template <typename Stream, typename T, EnableIfRecord<T> = 0>
void Unserialize(Stream& s, T& a, int nType, int nVersion)
{
    a.Unserialize(s, nType, nVersion);
}

//
// Strings
//

template <typename Stream>
void Serialize(Stream& s, const std::string& str, int, int)
{
    WriteCompactSize(s, str.size());
    if (!str.empty())
        s.write(str.data(), str.size());
}

template <typename Stream>
void Unserialize(Stream& s, std::string& str, int, int)
{
    uint64 nSize = ReadCompactSize(s);
    if (nSize > MAX_DECODE_LENGTH)
        throw stream_failure("String size too large");
    str.clear();
    while (str.size() < nSize) {
        size_t nDone = str.size();
        size_t nBatch = std::min<uint64>(nSize - nDone, DECODE_BATCH_BYTES);
        str.resize(nDone + nBatch);
        s.read(&str[nDone], nBatch);
    }
}

//
// Vectors
//

template <typename T>
constexpr bool IsByteType()
{
    return std::is_integral_v<T> && sizeof(T) == 1;
}

template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v, int nType, int nVersion)
{
    WriteCompactSize(s, v.size());
    if constexpr (IsByteType<T>()) {
        if (!v.empty())
            s.write(reinterpret_cast<const char*>(v.data()), v.size());
    } else {
        for (const T& item : v)
            Serialize(s, item, nType, nVersion);
    }
}

template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v, int nType, int nVersion)
{
    uint64 nSize = ReadCompactSize(s);
    if (nSize > MAX_DECODE_LENGTH)
        throw stream_failure("Vector size too large");
    v.clear();
    const size_t nBatchItems = std::max<size_t>(1, DECODE_BATCH_BYTES / sizeof(T));
    while (v.size() < nSize) {
        size_t nDone = v.size();
        size_t nBatch = std::min<uint64>(nSize - nDone, nBatchItems);
        v.resize(nDone + nBatch);
        if constexpr (IsByteType<T>()) {
            s.read(reinterpret_cast<char*>(&v[nDone]), nBatch);
        } else {
            for (size_t i = nDone; i < nDone + nBatch; i++)
                Unserialize(s, v[i], nType, nVersion);
        }
    }
}

//
// Pairs
//

template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& item, int nType, int nVersion)
{
    Serialize(s, item.first, nType, nVersion);
    Serialize(s, item.second, nType, nVersion);
}

template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& item, int nType, int nVersion)
{
    Unserialize(s, item.first, nType, nVersion);
    Unserialize(s, item.second, nType, nVersion);
}

//
// Maps: a CompactSize count, then each key and its value, in key order.
// Nothing is reserved from the count: a forged count runs out of input first.
//

template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m, int nType, int nVersion)
{
    WriteCompactSize(s, m.size());
    for (const auto& item : m)
        Serialize(s, item, nType, nVersion);
}

template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m, int nType, int nVersion)
{
    m.clear();
    uint64 nSize = ReadCompactSize(s);
    for (uint64 i = 0; i < nSize; i++) {
        std::pair<K, V> item;
        Unserialize(s, item, nType, nVersion);
        m.insert(m.end(), std::move(item));
    }
}

//
// READWRITE dispatch
//

template <typename Stream, typename T>
void SerReadWrite(Stream& s, const T& obj, int nType, int nVersion, CSerActionSerialize)
{
    Serialize(s, obj, nType, nVersion);
}

template <typename Stream, typename T>
void SerReadWrite(Stream& s, T& obj, int nType, int nVersion, CSerActionUnserialize)
{
    Unserialize(s, obj, nType, nVersion);
}

//
// Size of an encoding, by a counting pass that stores nothing.
//

class CSizeComputer
{
public:
    CSizeComputer(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    void write(const char*, size_t nSizeIn) { nSize += nSizeIn; }

    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        ::Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    size_t size() const { return nSize; }

private:
    size_t nSize = 0;
    const int nType;
    const int nVersion;
};

template <typename T>
size_t GetSerializeSize(const T& obj, int nType, int nVersion = VERSION)
{
    return (CSizeComputer(nType, nVersion) << obj).size();
}
