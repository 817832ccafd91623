#include "wallet/backup.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/platform.h"
#include "core/allocators.h"
#include "core/appdir.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/handle.h"
#include "core/key.h"
#include "core/log.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "storage/db.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const char* const WALLET_FILE = "wallet.dat";
const char* const DATABASE_DIR = "database";
// Lines of a dump longer than this are read as one unreadable line.
const size_t MAX_IMPORT_LINE = 8191;
// Unreadable import lines listed in the log one by one.
const int64 MAX_LISTED_UNREADABLE = 100;

const char* const DUMP_HEADER[] = {
    nullptr, // the date line, filled in when written
    "#",
    "# THIS FILE CONTAINS PRIVATE KEYS IN PLAIN TEXT.",
    "# Anyone who reads it can spend these coins. Treat it as cash.",
    "#",
    "# One key per line:  <private-key-hex> <address> [label]",
    "# The key is the DER encoding, hex; restore with -importwallet=FILE.",
    "#",
};

SecureString HexOf(const CPrivKey& vch)
{
    static const char HEX_DIGITS[] = "0123456789abcdef";
    SecureString str;
    str.reserve(vch.size() * 2);
    for (unsigned char ch : vch) {
        str.push_back(HEX_DIGITS[ch >> 4]);
        str.push_back(HEX_DIGITS[ch & 15]);
    }
    return str;
}

// False unless strHex is a non-empty, even-length run of hex digits.
bool DecodeHexKey(const SecureString& strHex, CPrivKey& vchOut)
{
    if (strHex.empty() || strHex.size() % 2 != 0)
        return false;
    vchOut.clear();
    vchOut.reserve(strHex.size() / 2);
    for (size_t i = 0; i < strHex.size(); i += 2) {
        int nHigh = HexDigit(strHex[i]), nLow = HexDigit(strHex[i + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        vchOut.push_back(static_cast<unsigned char>(nHigh << 4 | nLow));
    }
    return true;
}

// Labels hold what the user typed; a line break in one would split its key
// line in two.
std::string OneLine(std::string str)
{
    for (char& ch : str)
        if (ch == '\r' || ch == '\n')
            ch = ' ';
    return str;
}

// Writes the header and one line per key; false on the first failed write.
bool WriteDump(CNewFile& file, int& nKeys)
{
    std::string strHeader = "# Marrowin wallet key dump\n# " + DateTimeStr(GetTime()) + "\n";
    for (const char* pszLine : DUMP_HEADER)
        if (pszLine)
            strHeader += std::string(pszLine) + "\n";
    if (!file.Write(strHeader.data(), strHeader.size()))
        return false;

    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    for (const auto& item : mapKeys) {
        const std::string strAddress = PubKeyToAddress(item.first);
        auto it = mapAddressBook.find(strAddress);
        const std::string strLabel = it == mapAddressBook.end() ? "" : OneLine(it->second);
        SecureString strLine = HexOf(item.second);
        strLine += " ";
        strLine += strAddress.c_str();
        strLine += " ";
        strLine += strLabel.c_str();
        strLine += "\n";
        if (!file.Write(strLine.data(), strLine.size()))
            return false;
        nKeys++;
    }
    return true;
}

// Reads the next line (without its line end) into strLine: false at the
// end of the file. A line longer than MAX_IMPORT_LINE is read to its end and
// reported through fOverlong, so it counts as one line.
bool ReadLine(FILE* file, SecureString& strLine, bool& fOverlong)
{
    strLine.clear();
    fOverlong = false;
    int ch = 0;
    bool fAny = false;
    while ((ch = fgetc(file)) != EOF) {
        fAny = true;
        if (ch == '\n')
            break;
        if (strLine.size() < MAX_IMPORT_LINE)
            strLine.push_back(static_cast<char>(ch));
        else
            fOverlong = true;
    }
    while (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    return fAny;
}

enum class ImportLine { Added, Present, Unreadable, StoreFailed };

// Reads one key line; for an unreadable one strWhy says why.
ImportLine ImportKeyLine(const SecureString& strLine, std::string& strWhy)
{
    SecureString strHex = strLine.substr(0, strLine.find(' '));
    CPrivKey vchDer;
    if (!DecodeHexKey(strHex, vchDer)) {
        strWhy = "is not a hex key";
        return ImportLine::Unreadable;
    }
    try {
        CKey key;
        // The DER carries the public key beside the private one, and nothing
        // else makes them agree: a key whose public part lies would be paid
        // and never spent.
        if (!key.LoadPrivKey(vchDer) || !key.PubKeyMatchesPrivKey()) {
            strWhy = "is not a usable key";
            return ImportLine::Unreadable;
        }
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        if (mapKeys.count(key.GetPubKey()))
            return ImportLine::Present;
        if (!AddKey(key))
            return ImportLine::StoreFailed;
        return ImportLine::Added;
    } catch (const std::exception& e) {
        strWhy = strprintf("rejected (%s)", e.what());
        return ImportLine::Unreadable;
    }
}

// A file of millions of bad lines must not become millions of log lines:
// the first ones are listed, the rest only counted.
void LogUnreadable(int64 nLine, const std::string& strWhy, int64 nUnreadable)
{
    if (nUnreadable <= MAX_LISTED_UNREADABLE)
        error("ImportWallet() : line %lld %s, skipped", static_cast<long long>(nLine), strWhy.c_str());
    else if (nUnreadable == MAX_LISTED_UNREADABLE + 1)
        error("ImportWallet() : more unreadable lines follow; they are counted, not listed");
}

} // namespace

bool BackupWallet(const std::string& strPath)
{
    if (strPath.empty())
        return error("BackupWallet() : no destination given");
    const std::string strSource = PathJoin(GetAppDir(), WALLET_FILE);
    struct stat statSource;
    if (stat(strSource.c_str(), &statSource) != 0)
        return error("BackupWallet() : %s does not exist", strSource.c_str());
    // The database library resolves relative names against the data
    // directory, the user against the working directory.
    const std::string strDest = AbsolutePath(strPath);
    if (strDest.empty())
        return error("BackupWallet() : cannot write %s", strPath.c_str());
    if (IsSameFile(strDest, strSource))
        return error("BackupWallet() : %s is the wallet itself -- refusing to overwrite it", strPath.c_str());
    if (IsInsideDirectory(strDest, PathJoin(GetAppDir(), DATABASE_DIR)))
        return error("BackupWallet() : %s is inside the database directory -- refusing to write there",
                     strPath.c_str());

    std::string strError;
    try {
        if (!CopyDbFileStandalone(WALLET_FILE, strDest, strError))
            return error("BackupWallet() : %s", strError.c_str());
    } catch (const std::exception& e) {
        return error("BackupWallet() : %s", e.what());
    }
    // The backup is made either way; a lost time only means the window
    // warns again.
    try {
        CWalletDB().WriteSetting(SETTING_LAST_BACKUP, GetTime());
    } catch (const std::exception&) {
    }
    OutputDebugStringF("BackupWallet() : wrote %s\n", strPath.c_str());
    return true;
}

bool DumpWallet(const std::string& strPath)
{
    if (strPath.empty())
        return error("DumpWallet() : no destination given");
    // Created here or not at all: an existing file, or a link someone placed
    // at this name, is never written through.
    CNewFile file;
    if (!file.Create(strPath, true)) {
        if (file.NameTaken())
            return error("DumpWallet() : %s already exists -- refusing to overwrite", strPath.c_str());
        return error("DumpWallet() : cannot write %s", strPath.c_str());
    }
    int nKeys = 0;
    bool fWritten = WriteDump(file, nKeys) && file.Commit();
    if (!file.Close())
        fWritten = false;
    if (!fWritten) {
        unlink(strPath.c_str());
        return error("DumpWallet() : writing %s failed", strPath.c_str());
    }
    OutputDebugStringF("DumpWallet() : wrote %d key(s) to %s\n", nKeys, strPath.c_str());
    return true;
}

bool ImportWallet(const std::string& strPath, int& nAdded, int& nAlreadyPresent)
{
    nAdded = 0;
    nAlreadyPresent = 0;
    // The stream's own buffer holds key text too: it is one that is wiped,
    // and it outlives the stream.
    SecureBytes vchStreamBuffer(BUFSIZ);
    FilePtr file(fopen(strPath.c_str(), "rb"));
    if (!file)
        return error("ImportWallet() : cannot read %s", strPath.c_str());
    setvbuf(file.get(), reinterpret_cast<char*>(vchStreamBuffer.data()), _IOFBF, vchStreamBuffer.size());

    int64 nUnreadable = 0;
    int64 nLine = 0;
    SecureString strLine;
    bool fOverlong = false;
    while (ReadLine(file.get(), strLine, fOverlong)) {
        nLine++;
        if (!fOverlong && (strLine.empty() || strLine[0] == '#'))
            continue;
        std::string strWhy = "is not a hex key";
        switch (fOverlong ? ImportLine::Unreadable : ImportKeyLine(strLine, strWhy)) {
        case ImportLine::Added:
            nAdded++;
            break;
        case ImportLine::Present:
            nAlreadyPresent++;
            break;
        case ImportLine::Unreadable:
            LogUnreadable(nLine, strWhy, ++nUnreadable);
            break;
        case ImportLine::StoreFailed:
            return error("ImportWallet() : failed to store key from line %lld", static_cast<long long>(nLine));
        }
    }
    if (ferror(file.get()))
        return error("ImportWallet() : cannot read %s", strPath.c_str());
    OutputDebugStringF("ImportWallet() : %d added, %d already present, %lld unreadable\n", nAdded, nAlreadyPresent,
                       static_cast<long long>(nUnreadable));
    if (nAdded > 0)
        OutputDebugStringF("ImportWallet() : restart the node so it can find transactions belonging to the new "
                           "keys\n");
    return true;
}
