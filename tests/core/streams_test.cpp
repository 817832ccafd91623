/*
 * Checks how CDataStream and CAutoFile behave at the end of their data and on errors. Memory
 * streams are read exactly to the end, then past it, with exceptions on and off; ignore() is held
 * to the same rules as read(). The file tests write and reopen a temporary file, provoke each
 * failure text, and check who closes the handle after release().
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/testutil.h"
#include "core/streams.h"

namespace {

// Runs fn and returns the text of the stream failure it throws, or a fixed text if it returns
// normally. Exceptions of other types pass through to the test.
std::string ExceptionText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(DataStream, ReadingExactlyTheRestEmptiesTheStream)
{
    CDataStream ss(SERIAL_NET, VERSION);
    ss << static_cast<uint32_t>(1) << static_cast<uint32_t>(2);
    uint32_t n = 0;
    ss >> n;
    EXPECT_EQ(ss.size(), 4u);
    ss >> n;
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(ss.empty());
    EXPECT_TRUE(ss.good());
    // The cursor starts over: new data is read from its first byte.
    ss << static_cast<uint16_t>(0x0102);
    EXPECT_EQ(ss.size(), 2u);
    EXPECT_EQ(ss.str(), std::string("\x02\x01", 2));
}

TEST(DataStream, ShortReadThrowsEndOfData)
{
    CDataStream ss(SERIAL_NET, VERSION);
    ss << static_cast<uint16_t>(7);
    uint32_t n = 0;
    EXPECT_EQ(ExceptionText([&] { ss >> n; }), "CDataStream::read() : end of data");
    EXPECT_TRUE(ss.fail());
    // The two bytes that were there are gone as well: a short read empties the stream.
    EXPECT_TRUE(ss.empty());
}

TEST(DataStream, ShortReadWithoutExceptionsZeroFillsAndEmpties)
{
    CDataStream ss(SERIAL_NET, VERSION);
    // With goodbit as the mask no error state throws, so the failure shows only in fail().
    ss.exceptions(std::ios_base::goodbit);
    ss.write("\xaa\xbb", 2);
    char buf[5];
    // A non-zero fill proves that the three trailing zeros are written by read() and were not
    // there before.
    memset(buf, 0x55, sizeof(buf));
    ss.read(buf, sizeof(buf));
    EXPECT_TRUE(ss.fail());
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string("\xaa\xbb\0\0\0", 5));
}

TEST(DataStream, IgnoreFollowsTheSameEndRules)
{
    CDataStream ss(SERIAL_NET, VERSION);
    ss.write("abcdef", 6);
    ss.ignore(2);
    EXPECT_EQ(ss.str(), "cdef");
    ss.ignore(4);
    EXPECT_TRUE(ss.empty());
    EXPECT_TRUE(ss.good());
    ss.write("xy", 2);
    EXPECT_EQ(ExceptionText([&] { ss.ignore(3); }), "CDataStream::ignore() : end of data");
    EXPECT_TRUE(ss.empty());
}

TEST(AutoFile, RoundTripThroughAFile)
{
    CTempDir dir;
    // The inner scope ends the writer's life first, closing the file so that its buffered data is
    // there for the reader.
    std::string strPath = dir.File("f.dat");
    {
        CAutoFile file(fopen(strPath.c_str(), "wb"), SERIAL_DISK, VERSION);
        ASSERT_FALSE(file.IsNull());
        file << std::string("record") << static_cast<int32_t>(-5);
    }
    CAutoFile file(fopen(strPath.c_str(), "rb"), SERIAL_DISK, VERSION);
    std::string str;
    int32_t n = 0;
    file >> str >> n;
    EXPECT_EQ(str, "record");
    EXPECT_EQ(n, -5);
    char c;
    EXPECT_EQ(ExceptionText([&] { file.read(&c, 1); }), "CAutoFile::read : end of file");
}

TEST(AutoFile, FailureTexts)
{
    CAutoFile fileNull(nullptr);
    char c = 0;
    EXPECT_EQ(ExceptionText([&] { fileNull.read(&c, 1); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(ExceptionText([&] { fileNull.write(&c, 1); }), "CAutoFile::write : file handle is NULL");
    EXPECT_EQ(ExceptionText([&] { fileNull << 1; }), "CAutoFile::operator<< : file handle is NULL");

    FILE* pFull = fopen("/dev/full", "wb");
    if (!pFull)
        GTEST_SKIP() << "/dev/full is not available";
    // Without buffering the error appears in the write itself; otherwise the bytes would sit in
    // the buffer and the failure would come only at a flush or close.
    setvbuf(pFull, nullptr, _IONBF, 0);
    CAutoFile fileFull(pFull);
    EXPECT_EQ(ExceptionText([&] { fileFull << static_cast<int32_t>(1); }), "CAutoFile::write : write failed");
}

TEST(AutoFile, ReleaseHandsOverTheHandle)
{
    FILE* pTmp = tmpfile();
    ASSERT_NE(pTmp, nullptr);
    FILE* pReleased = nullptr;
    {
        CAutoFile file(pTmp);
        pReleased = file.release();
        EXPECT_TRUE(file.IsNull());
    }
    // Still open: the wrapper did not close it.
    EXPECT_EQ(fputc('x', pReleased), 'x');
    // After release() the caller owns the handle and has to close it.
    fclose(pReleased);
}
