/*
 * Moves bytes out of a memory buffer and to and from a C file, reporting a shortfall through
 * setstate, which throws when the exceptions mask holds the bit. Buffer reads advance a cursor
 * rather than erase, and the storage is emptied once the cursor reaches the end. File calls need
 * an open handle and throw directly without one, whatever the mask.
 */
#include "core/streams.h"

#include <cstring>

void CStreamState::exceptions(std::ios_base::iostate mask)
{
    exceptmask = mask & (std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit);
    // Adding goodbit changes no state; the call only runs the throw test against the new mask.
    setstate(std::ios_base::goodbit, "stream : exceptions mask matches the current state");
}

void CStreamState::setstate(std::ios_base::iostate bits, const char* pszWhat)
{
    // Stored before the throw, so the bits stay set after the exception is caught.
    state |= bits;
    if (state & exceptmask)
        throw stream_failure(pszWhat);
}

//
// CDataStream
//

void CDataStream::Compact()
{
    vch.clear();
    nReadCursor = 0;
}

CDataStream& CDataStream::read(char* pch, size_t n)
{
    size_t nRemain = size();
    if (n < nRemain) {
        if (n)
            memcpy(pch, &vch[nReadCursor], n);
        nReadCursor += n;
        return *this;
    }
    if (n == nRemain) {
        // When both counts are 0 the cursor equals vch.size(), and indexing vch would be out of
        // range.
        if (n)
            memcpy(pch, &vch[nReadCursor], n);
        Compact();
        return *this;
    }
    // A record that ends early leaves the stream empty, also when it throws.
    memset(pch, 0, n);
    if (nRemain)
        memcpy(pch, &vch[nReadCursor], nRemain);
    Compact();
    setstate(std::ios_base::failbit, "CDataStream::read() : end of data");
    return *this;
}

CDataStream& CDataStream::ignore(size_t n)
{
    size_t nRemain = size();
    if (n < nRemain) {
        nReadCursor += n;
        return *this;
    }
    // nRemain was taken first because size() is 0 from here on. With 4 unread bytes, ignore(4)
    // succeeds and ignore(5) sets failbit; both empty the buffer.
    Compact();
    if (n > nRemain)
        setstate(std::ios_base::failbit, "CDataStream::ignore() : end of data");
    return *this;
}

//
// CAutoFile
//

CAutoFile& CAutoFile::read(char* pch, size_t n)
{
    if (!file)
        throw stream_failure("CAutoFile::read : file handle is NULL");
    // A short read leaves the bytes that did arrive in pch and does not zero the rest, unlike
    // CDataStream::read.
    if (fread(pch, 1, n, file) != n)
        setstate(std::ios_base::failbit, feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
    return *this;
}

CAutoFile& CAutoFile::write(const char* pch, size_t n)
{
    if (!file)
        throw stream_failure("CAutoFile::write : file handle is NULL");
    if (fwrite(pch, 1, n, file) != n)
        setstate(std::ios_base::failbit, "CAutoFile::write : write failed");
    return *this;
}
