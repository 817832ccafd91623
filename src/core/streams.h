// The two byte streams that carry the encoding of serialize.h.
//
// CDataStream is an in-memory buffer with a read cursor; its memory is wiped
// when released because wallet keys pass through it. CAutoFile owns a C file
// handle and closes it when destroyed.
//
// Both keep a state mask and an exceptions mask like the standard streams
// (CStreamState); the exceptions mask defaults to badbit|failbit, so every
// failure throws stream_failure unless the caller clears the mask. One object is used by one
// thread at a time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/allocators.h"
#include "core/serialize.h"

// The standard stream state both streams keep: state bits and an exceptions
// mask that defaults to badbit|failbit.
class CStreamState
{
public:
    std::ios_base::iostate rdstate() const { return state; }
    bool good() const { return state == 0; }
    bool eof() const { return (state & std::ios_base::eofbit) != 0; }
    bool fail() const { return (state & (std::ios_base::badbit | std::ios_base::failbit)) != 0; }
    bool bad() const { return (state & std::ios_base::badbit) != 0; }
    std::ios_base::iostate exceptions() const { return exceptmask; }
    // Sets the exceptions mask; throws at once when the state already matches.
    void exceptions(std::ios_base::iostate mask);
    // Adds bits to the state; throws stream_failure(pszWhat) when they are in
    // the exceptions mask.
    void setstate(std::ios_base::iostate bits, const char* pszWhat);

private:
    std::ios_base::iostate state = std::ios_base::goodbit;
    std::ios_base::iostate exceptmask = std::ios_base::badbit | std::ios_base::failbit;
};

class CDataStream : public CStreamState
{
public:
    typedef std::vector<char, zero_after_free_allocator<char>> vector_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;
    typedef vector_type::value_type value_type;

    explicit CDataStream(int nTypeIn = SERIAL_NET, int nVersionIn = VERSION)
        : nType(nTypeIn), nVersion(nVersionIn) {}

    CDataStream(const char* pbegin, const char* pend, int nTypeIn = SERIAL_NET, int nVersionIn = VERSION)
        : vch(pbegin, pend), nType(nTypeIn), nVersion(nVersionIn) {}

    template <typename Byte, typename A>
    CDataStream(const std::vector<Byte, A>& vchIn, int nTypeIn = SERIAL_NET, int nVersionIn = VERSION)
        : vch(reinterpret_cast<const char*>(vchIn.data()), reinterpret_cast<const char*>(vchIn.data()) + vchIn.size()),
          nType(nTypeIn), nVersion(nVersionIn)
    {
        static_assert(sizeof(Byte) == 1, "byte vectors only");
    }

    // The unread bytes.
    std::string str() const { return std::string(begin(), end()); }
    iterator begin() { return vch.begin() + nReadCursor; }
    const_iterator begin() const { return vch.begin() + nReadCursor; }
    iterator end() { return vch.end(); }
    const_iterator end() const { return vch.end(); }
    size_type size() const { return vch.size() - nReadCursor; }
    bool empty() const { return vch.size() == nReadCursor; }
    char* data() { return vch.data() + nReadCursor; }
    const char* data() const { return vch.data() + nReadCursor; }
    void reserve(size_type n) { vch.reserve(n + nReadCursor); }
    // The unread part becomes n bytes long: cut, or extended with zeros.
    void resize(size_type n) { vch.resize(n + nReadCursor); }
    // Forgets the bytes already read; the read position becomes 0.
    void DropConsumed()
    {
        vch.erase(vch.begin(), vch.begin() + nReadCursor);
        nReadCursor = 0;
    }
    // DropConsumed once the bytes already read are at least as many as the
    // unread ones: a buffer written at one end and read at the other stays
    // near the size of what it holds, at an amortised constant cost.
    void DropConsumedIfLarge()
    {
        if (nReadCursor > 0 && nReadCursor >= vch.size() - nReadCursor)
            DropConsumed();
    }
    void clear()
    {
        vch.clear();
        nReadCursor = 0;
    }

    int GetType() const { return nType; }
    void SetType(int n) { nType = n; }
    int GetVersion() const { return nVersion; }
    void SetVersion(int n) { nVersion = n; }

    // Copies n bytes from the read cursor. A read that ends exactly at the end
    // empties the buffer and resets the cursor. A short read sets failbit and
    // throws "CDataStream::read() : end of data"; with exceptions off it
    // zero-fills pch, copies what remained over its start and empties the
    // buffer.
    CDataStream& read(char* pch, size_t n);
    // Skips n bytes with the same end rules as read.
    CDataStream& ignore(size_t n);
    CDataStream& write(const char* pch, size_t n)
    {
        vch.insert(vch.end(), pch, pch + n);
        return *this;
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T& obj)
    {
        Unserialize(*this, obj, nType, nVersion);
        return *this;
    }

private:
    void Compact();

    vector_type vch;
    unsigned int nReadCursor = 0;
    int nType;
    int nVersion;
};

class CAutoFile : public CStreamState
{
public:
    explicit CAutoFile(FILE* fileIn = nullptr, int nTypeIn = SERIAL_DISK, int nVersionIn = VERSION)
        : file(fileIn), nType(nTypeIn), nVersion(nVersionIn) {}
    ~CAutoFile() { fclose(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    void fclose()
    {
        if (file)
            ::fclose(file);
        file = nullptr;
    }

    // Gives up ownership: the caller closes the returned handle.
    FILE* release()
    {
        FILE* ret = file;
        file = nullptr;
        return ret;
    }

    FILE* get() const { return file; }
    bool IsNull() const { return file == nullptr; }

    int GetType() const { return nType; }
    void SetType(int n) { nType = n; }
    int GetVersion() const { return nVersion; }
    void SetVersion(int n) { nVersion = n; }

    CAutoFile& read(char* pch, size_t n);
    CAutoFile& write(const char* pch, size_t n);

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file)
            throw stream_failure("CAutoFile::operator<< : file handle is NULL");
        Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T& obj)
    {
        if (!file)
            throw stream_failure("CAutoFile::operator>> : file handle is NULL");
        Unserialize(*this, obj, nType, nVersion);
        return *this;
    }

private:
    FILE* file;
    int nType;
    int nVersion;
};
