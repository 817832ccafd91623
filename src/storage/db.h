// The record store: Berkeley DB B-tree files (blkindex.dat, wallet.dat, …)
// inside one private, transactional environment rooted at the data
// directory, with its write-ahead logs in database/.
//
// CDB is one open handle on one file: typed records whose keys and values are
// encoded with SERIAL_DISK, cursors, and nested transactions. The environment
// opens with the first CDB and is closed by DBFlush(true) at exit (or when
// the process ends). A CDB is used by one thread at a time; several may be
// open on the same or different files from different threads. cs_db guards
// the environment and the open-handle counts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <db_cxx.h>

#include "compat/sync.h"
#include "core/cleanse.h"
#include "core/handle.h"
#include "core/streams.h"

extern CCriticalSection cs_db;

// Berkeley DB's C++ objects must be closed before they are deleted; closing
// also releases a handle whose open failed.
void CloseDbEnv(DbEnv* pdbenv);
void CloseDb(Db* pdb);
using DbEnvPtr = std::unique_ptr<DbEnv, FreeWith<CloseDbEnv>>;
using DbPtr = std::unique_ptr<Db, FreeWith<CloseDb>>;

class CDB
{
public:
    // Opens pszFile in the environment (opening the environment first when
    // needed). pszMode: "c" creates a missing file (and gives it a "version"
    // record), "+" or "w" allow writing, none of those opens read-only.
    // Throws std::runtime_error when the environment or the file cannot be
    // opened. A null file name opens nothing.
    CDB(const char* pszFile, const char* pszMode = "r+", bool fTxn = false);
    virtual ~CDB();

    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    // Aborts any open transaction and closes the file; the environment stays.
    void Close();

    bool BeginDbTxn();
    bool CommitDbTxn();
    // Discards the innermost transaction; false when none is open.
    bool AbortDbTxn();

    // False when the key is absent. A value that does not decode throws
    // stream_failure.
    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        CDataStream ssValue(SERIAL_DISK, VERSION);
        if (!ReadRaw(EncodeKey(key), ssValue))
            return false;
        ssValue >> value;
        return true;
    }

    // With fOverwrite false an existing key keeps its value and the result
    // is false.
    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true)
    {
        CDataStream ssValue(SERIAL_DISK, VERSION);
        ssValue.reserve(GetSerializeSize(value, SERIAL_DISK, VERSION));
        ssValue << value;
        return WriteRaw(EncodeKey(key), ssValue, fOverwrite);
    }

    // True when the key was erased or was not there.
    template <typename K>
    bool Erase(const K& key)
    {
        return EraseRaw(EncodeKey(key));
    }

    template <typename K>
    bool Exists(const K& key)
    {
        return ExistsRaw(EncodeKey(key));
    }

    // A cursor inside the current transaction, or null. Close it (or let a
    // DbcPtr do it) before the transaction ends.
    Dbc* GetCursor();

    // Reads the record at the cursor moved by nFlags (DB_NEXT by default;
    // DB_SET_RANGE positions at the first key not below ssKey). 0 on success
    // with the key and value bytes in the streams, the library's code
    // otherwise (DB_NOTFOUND at the end), 99999 when the library returned a
    // record without key or value data.
    int ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int nFlags = DB_NEXT);

protected:
    template <typename K>
    static CDataStream EncodeKey(const K& key)
    {
        CDataStream ssKey(SERIAL_DISK, VERSION);
        ssKey.reserve(GetSerializeSize(key, SERIAL_DISK, VERSION));
        ssKey << key;
        return ssKey;
    }

    bool ReadRaw(const CDataStream& ssKey, CDataStream& ssValue);
    bool WriteRaw(const CDataStream& ssKey, const CDataStream& ssValue, bool fOverwrite);
    bool EraseRaw(const CDataStream& ssKey);
    bool ExistsRaw(const CDataStream& ssKey);

    DbTxn* GetTxn() const { return vOpenTxns.empty() ? nullptr : vOpenTxns.back(); }

    DbPtr pDbHandle;
    std::string strDbFileName;
    std::vector<DbTxn*> vOpenTxns; // innermost last; aborted or committed before Close returns
    bool fReadOnly = true;
};

// Closes a Berkeley DB cursor when it goes out of scope.
void CloseDbc(Dbc* pcursor);
typedef std::unique_ptr<Dbc, FreeWith<CloseDbc>> DbcPtr;

// Checkpoints the environment and detaches every file no CDB has open from
// the logs (so each can be copied alone). With fShutdown, also removes
// unneeded log files when nothing is open, and closes the environment.
void DBFlush(bool fShutdown);

// Whether the environment is open now.
bool IsDbEnvOpen();

// Writes a stand-alone copy of the database file strFile (a name in the data
// directory) to strDest: the environment is checkpointed so the file holds
// every committed change, and under cs_db, with no transaction open on the
// file and none let start until the copy is done, it is copied to a new
// owner-only temporary file beside strDest; the copy gets
// a file id of its own and its log sequence numbers are reset so it opens
// without this environment; it is flushed to disk and renamed over strDest,
// and the directory is flushed. False with strError (one of "checkpoint
// failed: ...", "a write to ... is in progress; try again", "cannot read
// ...", "cannot write ...", "copy to ... failed",
// "fileid_reset returned ...", "lsn_reset returned ...") when a step fails:
// then only the temporary file is removed, and a file already at strDest is
// left as it was.
bool CopyDbFileStandalone(const std::string& strFile, const std::string& strDest, std::string& strError);

// Makes the nth write, erase or commit from now on (of any CDB) fail, once:
// a failing commit aborts its transaction. 0 disarms. For tests of how callers
// recover when the store fails part-way.
void FailDbOperationForTest(int n);
