// The node's key files: made once and reused, kept owner-readable, a file
// that holds no valid key kept aside instead of overwritten, and a key that
// cannot be stored still usable for the run.

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/tempdir.h"
#include "common/testutil.h"
#include "compat/platform.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"
#include "transport/channel.h"
#include "transport/schnorr.h"

namespace {

// Runs CNostrKey::Init on temporary directories and compares the keys in memory with the hex text
// in the two key files. The helpers plant a file before Init and inspect what it left: content,
// mode and any copy set aside. Loading the same directory with a second object shows whether a key
// was really stored. The last test looks instead at the process-wide key in the test data
// directory.
void WriteText(const std::string& strPath, const std::string& str)
{
    ASSERT_TRUE(WriteFileAtomically(strPath, str, true));
}

// The mask drops the file type bits, so the result compares directly with 0600. A file that cannot
// be examined gives -1, which equals no mode.
int FileMode(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Names in strDir that start with strPrefix.
std::vector<std::string> FilesStartingWith(const std::string& strDir, const std::string& strPrefix)
{
    // A directory that cannot be opened gives the same empty list as one without a match.
    std::vector<std::string> v;
    DIR* pdir = opendir(strDir.c_str());
    if (!pdir)
        return v;
    while (struct dirent* pent = readdir(pdir))
        if (std::string(pent->d_name).compare(0, strPrefix.size(), strPrefix) == 0)
            v.push_back(pent->d_name);
    closedir(pdir);
    return v;
}

// Reads NOSTR_SECRET_SIZE bytes from pch whatever the key is; public keys pass through here too,
// being equally long.
std::string Hex(const unsigned char* pch)
{
    return HexEncode(pch, NOSTR_SECRET_SIZE);
}

TEST(NostrKey, MadeOnceStoredOwnerOnlyAndReused)
{
    CTempDir dir;
    std::string strIdentity, strChannelPublic;
    {
        // The first object is gone before the second one loads, so the matching keys below must
        // come from the files.
        CNostrKey key;
        ASSERT_TRUE(key.Init(dir.Path()));
        EXPECT_TRUE(key.IsReady());
        strIdentity = Hex(key.vchIdentityPublic);
        strChannelPublic = Hex(key.vchChannelPublic);
        // The files hold the secrets, and only their owner may read them.
        EXPECT_EQ(ReadFileText(dir.File(NOSTR_KEY_FILE)), Hex(key.vchIdentitySecret));
        EXPECT_EQ(ReadFileText(dir.File(MRW_ENC_KEY_FILE)), Hex(key.vchChannelSecret));
        EXPECT_EQ(FileMode(dir.File(NOSTR_KEY_FILE)), 0600);
        EXPECT_EQ(FileMode(dir.File(MRW_ENC_KEY_FILE)), 0600);
        unsigned char vchPublic[32];
        // Derives the public key again from the secret, so a stored secret that does not belong to
        // the published identity would be noticed.
        ASSERT_TRUE(SchnorrPublicKey(key.Context(), key.vchIdentitySecret, vchPublic));
        EXPECT_EQ(Hex(vchPublic), strIdentity);
    }
    CNostrKey again;
    ASSERT_TRUE(again.Init(dir.Path()));
    EXPECT_EQ(Hex(again.vchIdentityPublic), strIdentity);
    EXPECT_EQ(Hex(again.vchChannelPublic), strChannelPublic);
    EXPECT_TRUE(FilesStartingWith(dir.Path(), "nostr.key.invalid").empty());
}

TEST(NostrKey, FileContentTable)
{
    const std::string strGood = "0101010101010101010101010101010101010101010101010101010101010101";
    // One file content planted before Init. fKept tells whether Init must use the file unchanged
    // or set it aside and store a new key.
    struct Case {
        const char* pszWhat;
        const char* pszFile;
        std::string strContent;
        bool fKept;
    };
    // Zero and 64 f's are well-formed hex but lie outside the range of valid secp256k1 secrets, so
    // checking the digits is not enough. The row with a blank still has 64 characters, so neither
    // is checking the length. The line break row makes 65 characters and must still load.
    const std::vector<Case> vCases = {
        {"valid identity", NOSTR_KEY_FILE, strGood, true},
        {"upper-case hex", NOSTR_KEY_FILE, std::string(64, 'A'), true},
        {"a line break after the 64 characters", NOSTR_KEY_FILE, strGood + "\n", true},
        {"63 characters", NOSTR_KEY_FILE, strGood.substr(0, 63), false},
        {"a non-hex character", NOSTR_KEY_FILE, strGood.substr(0, 63) + "g", false},
        {"zero secret", NOSTR_KEY_FILE, std::string(64, '0'), false},
        {"secret past the group order", NOSTR_KEY_FILE, std::string(64, 'f'), false},
        {"empty", NOSTR_KEY_FILE, "", false},
        {"valid channel secret", MRW_ENC_KEY_FILE, strGood, true},
        {"channel secret of 20 characters", MRW_ENC_KEY_FILE, strGood.substr(0, 20), false},
        {"channel secret with a blank", MRW_ENC_KEY_FILE, " " + strGood.substr(1), false},
    };
    for (const Case& test : vCases) {
        // A new directory for each row keeps files set aside by one row out of the next row's
        // count.
        CTempDir dir;
        WriteText(dir.File(test.pszFile), test.strContent);
        CNostrKey key;
        // Init must succeed for the bad rows too: a rejected file leads to a new key, not to a
        // failure.
        ASSERT_TRUE(key.Init(dir.Path())) << test.pszWhat;
        const std::string strNow = ReadFileText(dir.File(test.pszFile));
        const std::vector<std::string> vAside = FilesStartingWith(dir.Path(), std::string(test.pszFile) + ".invalid-");
        if (test.fKept) {
            EXPECT_EQ(strNow, test.strContent) << test.pszWhat;
            EXPECT_TRUE(vAside.empty()) << test.pszWhat;
        } else {
            // A new key, stored; the old file kept aside as it was.
            EXPECT_EQ(strNow.size(), 64u) << test.pszWhat;
            EXPECT_NE(strNow, test.strContent) << test.pszWhat;
            ASSERT_EQ(vAside.size(), 1u) << test.pszWhat;
            EXPECT_EQ(ReadFileText(dir.File(vAside[0])), test.strContent) << test.pszWhat;
        }
        // Picks the secret that belongs to the planted file; the other key has no file in this
        // directory and is made new.
        const unsigned char* pchSecret =
            std::strcmp(test.pszFile, NOSTR_KEY_FILE) == 0 ? key.vchIdentitySecret : key.vchChannelSecret;
        unsigned char vchFromFile[32];
        // For the line break row strNow still ends in that break, so HexDecode has to accept it
        // after the 64 digits.
        ASSERT_TRUE(HexDecode(strNow, vchFromFile, 32)) << test.pszWhat;
        EXPECT_EQ(std::memcmp(vchFromFile, pchSecret, 32), 0) << test.pszWhat;
    }
}

TEST(NostrKey, ChannelPublicKeyMatchesItsSecret)
{
    CTempDir dir;
    // A planted secret makes Init take the loading path, where the public half has to be computed
    // because the file holds only the secret.
    WriteText(dir.File(MRW_ENC_KEY_FILE), std::string(64, '7'));
    CNostrKey key;
    ASSERT_TRUE(key.Init(dir.Path()));
    unsigned char vchPublic[32];
    ASSERT_TRUE(ChanPublicFromSecret(vchPublic, key.vchChannelSecret));
    EXPECT_EQ(Hex(vchPublic), Hex(key.vchChannelPublic));
}

TEST(NostrKey, UnwritablePlaceGivesAKeyForThisRunOnly)
{
    CTempDir dir;
    // A "directory" that is a file: nothing can be read or written below it,
    // whoever runs the test.
    const std::string strNotADir = dir.File("plain-file");
    WriteText(strNotADir, "x");
    CNostrKey key;
    ASSERT_TRUE(key.Init(strNotADir));
    EXPECT_TRUE(key.IsReady());
    // Init returning true is not enough; an identity left at zero would mean no key was made.
    EXPECT_NE(Hex(key.vchIdentityPublic), std::string(64, '0'));
    // Had the first Init stored its key anywhere below this path, the second would load it and the
    // identities would match.
    CNostrKey other;
    ASSERT_TRUE(other.Init(strNotADir));
    EXPECT_NE(Hex(other.vchIdentityPublic), Hex(key.vchIdentityPublic)) << "nothing was stored";
}

TEST(NostrKey, ProcessKeyFromTheDataDirectory)
{
    unsigned char vchIdentity[32], vchSecret[32];
    // The two outputs are not a pair: the first is the public identity key, the second the channel
    // secret, as the comparisons below show.
    ASSERT_TRUE(MrwGetIdentity(vchIdentity, vchSecret));
    EXPECT_NE(MrwSecpContext(), nullptr);
    EXPECT_EQ(Hex(vchIdentity), Hex(g_nostrKey.vchIdentityPublic));
    EXPECT_EQ(std::memcmp(vchSecret, g_nostrKey.vchChannelSecret, 32), 0);
    EXPECT_EQ(FileMode(TestDataDir() + "/" + NOSTR_KEY_FILE), 0600);
}

} // namespace
