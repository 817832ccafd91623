#include "storage/db.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unistd.h>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "compat/platform.h"
#include "compat/sync.h"
#include "core/appdir.h"
#include "core/fileutil.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"

CCriticalSection cs_db(ELock::cs_db);

namespace {

// Database files are created readable by their owner only: wallet.dat holds
// private keys, and the logs in database/ carry copies of what is written.
const int DB_FILE_MODE = S_IRUSR | S_IWUSR;

const u_int32_t LOG_FILE_MAX_BYTES = 10000000;
// Every page a transaction reads or writes stays locked until it commits.
// Connecting one full block changes some 32,000 index entries (about 2.5
// locks each in a large index), and a reorganisation does all its blocks in
// one transaction: a limit the chain can outgrow turns valid blocks into
// storage failures, on the nodes whose index is large enough. This covers
// a reorganisation of about a dozen full blocks, for some 80 MB of lock
// table.
const u_int32_t MAX_LOCKS = 1000000;
const u_int32_t MAX_LOCK_OBJECTS = 1000000;

// Files copied in from another machine without their database/ directory;
// their log sequence numbers are reset so this environment accepts them.
const char* const ADOPTABLE_FILES[] = {"wallet.dat", "blkindex.dat"};

// The one environment of the process. Guarded by cs_db.
struct CDbEnvironment {
    // The error file outlives the environment that writes to it.
    FilePtr fileErr;
    DbEnvPtr pdbenv;
    bool fDbEnvInit = false;
    std::map<std::string, int> mapFileUseCount;

    // At process exit an environment that is still open is closed.
    ~CDbEnvironment() { Close(); }

    void Close()
    {
        pdbenv.reset();
        fileErr.reset();
        fDbEnvInit = false;
    }
};

CDbEnvironment g_env;

// Caller holds cs_db.
void OpenEnvironment()
{
    std::string strAppDir = GetAppDir();
    std::string strLogDir = PathJoin(strAppDir, "database");
    bool fCreatedLogDir = MakeDirectory(strLogDir);

    OutputDebugStringF("dbenv.open strAppDir=%s\n", strAppDir.c_str());
    FilePtr fileErr;
    DbEnvPtr pdbenv(new DbEnv(DB_CXX_NO_EXCEPTIONS));
    pdbenv->set_lg_dir(strLogDir.c_str());
    pdbenv->set_lg_max(LOG_FILE_MAX_BYTES);
    pdbenv->set_lk_max_locks(MAX_LOCKS);
    pdbenv->set_lk_max_objects(MAX_LOCK_OBJECTS);
    // The library's own error messages; like every file of the node, in the
    // data directory rather than wherever the program was started.
    fileErr.reset(fopen(PathJoin(strAppDir, "db.log").c_str(), "a"));
    if (fileErr)
        pdbenv->set_errfile(fileErr.get());
    int ret = pdbenv->open(strAppDir.c_str(),
                           DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD |
                               DB_PRIVATE | DB_RECOVER,
                           DB_FILE_MODE);
    if (ret != 0)
        throw std::runtime_error(strprintf("CDB() : error %d opening database environment", ret));
    g_env.fileErr = std::move(fileErr);
    g_env.pdbenv = std::move(pdbenv);
    g_env.fDbEnvInit = true;

    if (fCreatedLogDir) {
        for (const char* pszFile : ADOPTABLE_FILES) {
            if (FileExists(PathJoin(strAppDir, pszFile)) && g_env.pdbenv->lsn_reset(pszFile, 0) == 0)
                OutputDebugStringF("CDB() : adopted %s from another environment (log sequence numbers reset)\n", pszFile);
        }
    }
}

// A Dbt over an encoded stream (the library does not write through it).
Dbt StreamDbt(const CDataStream& ss)
{
    return Dbt(const_cast<char*>(ss.data()), static_cast<u_int32_t>(ss.size()));
}

// Moves library-allocated record bytes into a stream, wiping them.
void TakeDbtData(Dbt& dbt, CDataStream& ss)
{
    ss.clear();
    ss.write(static_cast<const char*>(dbt.get_data()), dbt.get_size());
    memory_cleanse(dbt.get_data(), dbt.get_size());
    free(dbt.get_data());
    dbt.set_data(nullptr);
}

} // namespace

namespace {

// A checkpoint writes every dirty page, those of transactions still open
// among them: a file copied while one is open holds writes that may yet be
// aborted. A copy therefore needs its file without open transactions, and
// none starts on it until the copy is done.
CMutex cs_txnGate(ELock::cs_txnGate);
std::condition_variable_any cvTxnGate;
std::map<std::string, int> mapOpenTxns; // outermost transactions open, per file
std::multiset<std::string> setCopying;  // files being copied, once per copy

void EnterTxn(const std::string& strFile)
{
    std::unique_lock<CMutex> lock(cs_txnGate);
    cvTxnGate.wait(lock, [&] { return setCopying.count(strFile) == 0; });
    ++mapOpenTxns[strFile];
}

void LeaveTxn(const std::string& strFile)
{
    std::lock_guard<CMutex> lock(cs_txnGate);
    auto it = mapOpenTxns.find(strFile);
    if (it != mapOpenTxns.end() && --it->second <= 0)
        mapOpenTxns.erase(it);
}

// Marks strFile as being copied while it lives; false when a transaction
// is open on it.
class CCopyGate
{
public:
    explicit CCopyGate(const std::string& strFileIn) : strFile(strFileIn)
    {
        std::lock_guard<CMutex> lock(cs_txnGate);
        if (mapOpenTxns.count(strFile))
            return;
        setCopying.insert(strFile);
        fHeld = true;
    }
    ~CCopyGate()
    {
        if (!fHeld)
            return;
        {
            std::lock_guard<CMutex> lock(cs_txnGate);
            setCopying.erase(setCopying.find(strFile));
        }
        cvTxnGate.notify_all();
    }
    CCopyGate(const CCopyGate&) = delete;
    CCopyGate& operator=(const CCopyGate&) = delete;
    bool Held() const { return fHeld; }

private:
    std::string strFile;
    bool fHeld = false;
};

// A write outside a transaction commits on its own and may push a page
// into the file at any time: it waits for a copy of its file to end, as a
// transaction does.
class CLoneWriteGate
{
public:
    CLoneWriteGate(const std::string& strFileIn, bool fActiveIn) : strFile(strFileIn), fActive(fActiveIn)
    {
        if (fActive)
            EnterTxn(strFile);
    }
    ~CLoneWriteGate()
    {
        if (fActive)
            LeaveTxn(strFile);
    }
    CLoneWriteGate(const CLoneWriteGate&) = delete;
    CLoneWriteGate& operator=(const CLoneWriteGate&) = delete;

private:
    std::string strFile;
    bool fActive;
};

std::atomic<int> nFailDbOperation(0);

// Counts one write, erase or commit; true when it is the one to fail.
bool InjectedFailure()
{
    int n = nFailDbOperation.load();
    while (n > 0 && !nFailDbOperation.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

} // namespace

void FailDbOperationForTest(int n)
{
    nFailDbOperation = n;
}

void CloseDbEnv(DbEnv* pdbenv)
{
    pdbenv->close(0);
    delete pdbenv;
}

void CloseDb(Db* pdb)
{
    pdb->close(0);
    delete pdb;
}

void CloseDbc(Dbc* pcursor)
{
    pcursor->close();
}

CDB::CDB(const char* pszFile, const char* pszMode, bool fTxn)
{
    if (!pszFile)
        return;
    bool fCreate = strchr(pszMode, 'c') != nullptr;
    bool fWrite = strchr(pszMode, '+') != nullptr || strchr(pszMode, 'w') != nullptr;
    fReadOnly = !fCreate && !fWrite;
    u_int32_t nFlags = DB_THREAD;
    if (fCreate)
        nFlags |= DB_CREATE;
    if (fReadOnly)
        nFlags |= DB_RDONLY;
    // Every handle that may write is transactional, so its writes can join
    // a transaction; a "cr" handle that is not would refuse them there.
    if (!fReadOnly || fTxn)
        nFlags |= DB_AUTO_COMMIT;

    {
        std::lock_guard<CCriticalSection> lock(cs_db);
        if (!g_env.fDbEnvInit)
            OpenEnvironment();
        strDbFileName = pszFile;
        ++g_env.mapFileUseCount[strDbFileName];
        pDbHandle.reset(new Db(g_env.pdbenv.get(), DB_CXX_NO_EXCEPTIONS));
    }

    int ret = pDbHandle->open(nullptr, pszFile, "main", DB_BTREE, nFlags, DB_FILE_MODE);
    if (ret != 0) {
        pDbHandle.reset();
        {
            // A file that never opened is left alone by DBFlush.
            std::lock_guard<CCriticalSection> lock(cs_db);
            if (--g_env.mapFileUseCount[strDbFileName] == 0)
                g_env.mapFileUseCount.erase(strDbFileName);
        }
        strDbFileName.clear();
        throw std::runtime_error(strprintf("CDB() : can't open database file %s, error %d", pszFile, ret));
    }

    if (fCreate && !Exists(std::string("version"))) {
        bool fReadOnlySaved = fReadOnly;
        fReadOnly = false;
        Write(std::string("version"), VERSION);
        fReadOnly = fReadOnlySaved;
    }

    RandAddSeed(false);
}

CDB::~CDB()
{
    Close();
}

void CDB::Close()
{
    if (!pDbHandle)
        return;
    // Aborting the outermost transaction discards every nested one.
    if (!vOpenTxns.empty()) {
        vOpenTxns.front()->abort();
        LeaveTxn(strDbFileName);
    }
    vOpenTxns.clear();
    pDbHandle.reset();

    {
        std::lock_guard<CCriticalSection> lock(cs_db);
        g_env.pdbenv->txn_checkpoint(0, 0, 0);
        --g_env.mapFileUseCount[strDbFileName];
    }
    RandAddSeed(false);
}

bool CDB::BeginDbTxn()
{
    if (!pDbHandle)
        return false;
    const bool fOutermost = vOpenTxns.empty();
    if (fOutermost)
        EnterTxn(strDbFileName);
    DbTxn* ptxn = nullptr;
    if (g_env.pdbenv->txn_begin(GetTxn(), &ptxn, 0) != 0 || !ptxn) {
        if (fOutermost)
            LeaveTxn(strDbFileName);
        return false;
    }
    vOpenTxns.push_back(ptxn);
    return true;
}

bool CDB::CommitDbTxn()
{
    if (!pDbHandle || vOpenTxns.empty())
        return false;
    if (InjectedFailure()) {
        AbortDbTxn();
        return false;
    }
    int ret = vOpenTxns.back()->commit(0);
    vOpenTxns.pop_back();
    if (vOpenTxns.empty())
        LeaveTxn(strDbFileName);
    return ret == 0;
}

bool CDB::AbortDbTxn()
{
    if (!pDbHandle || vOpenTxns.empty())
        return false;
    int ret = vOpenTxns.back()->abort();
    vOpenTxns.pop_back();
    if (vOpenTxns.empty())
        LeaveTxn(strDbFileName);
    return ret == 0;
}

bool CDB::ReadRaw(const CDataStream& ssKey, CDataStream& ssValue)
{
    if (!pDbHandle)
        return false;
    Dbt datKey = StreamDbt(ssKey);
    Dbt datValue;
    datValue.set_flags(DB_DBT_MALLOC);
    int ret = pDbHandle->get(GetTxn(), &datKey, &datValue, 0);
    if (ret != 0 || datValue.get_data() == nullptr)
        return false;
    TakeDbtData(datValue, ssValue);
    return true;
}

bool CDB::WriteRaw(const CDataStream& ssKey, const CDataStream& ssValue, bool fOverwrite)
{
    if (!pDbHandle)
        return false;
    if (fReadOnly)
        return error("CDB::Write() : %s is open read-only", strDbFileName.c_str());
    if (InjectedFailure())
        return false;
    Dbt datKey = StreamDbt(ssKey);
    Dbt datValue = StreamDbt(ssValue);
    CLoneWriteGate gate(strDbFileName, vOpenTxns.empty());
    return pDbHandle->put(GetTxn(), &datKey, &datValue, fOverwrite ? 0 : DB_NOOVERWRITE) == 0;
}

bool CDB::EraseRaw(const CDataStream& ssKey)
{
    if (!pDbHandle)
        return false;
    if (fReadOnly)
        return error("CDB::Erase() : %s is open read-only", strDbFileName.c_str());
    if (InjectedFailure())
        return false;
    Dbt datKey = StreamDbt(ssKey);
    CLoneWriteGate gate(strDbFileName, vOpenTxns.empty());
    int ret = pDbHandle->del(GetTxn(), &datKey, 0);
    return ret == 0 || ret == DB_NOTFOUND;
}

bool CDB::ExistsRaw(const CDataStream& ssKey)
{
    if (!pDbHandle)
        return false;
    Dbt datKey = StreamDbt(ssKey);
    return pDbHandle->exists(GetTxn(), &datKey, 0) == 0;
}

Dbc* CDB::GetCursor()
{
    if (!pDbHandle)
        return nullptr;
    Dbc* pcursor = nullptr;
    if (pDbHandle->cursor(GetTxn(), &pcursor, 0) != 0)
        return nullptr;
    return pcursor;
}

int CDB::ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int nFlags)
{
    // For positioning reads the key (and for the BOTH forms the value) is
    // also input.
    Dbt datKey;
    if (nFlags == DB_SET || nFlags == DB_SET_RANGE || nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE)
        datKey = StreamDbt(ssKey);
    Dbt datValue;
    if (nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE)
        datValue = StreamDbt(ssValue);
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);
    int ret = pcursor->get(&datKey, &datValue, nFlags);
    if (ret != 0)
        return ret;
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) {
        // The library allocated nothing, or only one of the two.
        if (datKey.get_data() != nullptr && datKey.get_data() != ssKey.data())
            free(datKey.get_data());
        if (datValue.get_data() != nullptr && datValue.get_data() != ssValue.data())
            free(datValue.get_data());
        return 99999;
    }
    ssKey.SetType(SERIAL_DISK);
    ssValue.SetType(SERIAL_DISK);
    TakeDbtData(datKey, ssKey);
    TakeDbtData(datValue, ssValue);
    return 0;
}

void DBFlush(bool fShutdown)
{
    OutputDebugStringF("DBFlush(%s)\n", fShutdown ? "true" : "false");
    std::lock_guard<CCriticalSection> lock(cs_db);
    if (!g_env.fDbEnvInit)
        return;

    int ret = g_env.pdbenv->txn_checkpoint(0, 0, 0);
    if (ret != 0)
        OutputDebugStringF("DBFlush() : checkpoint failed: %s\n", DbEnv::strerror(ret));

    for (auto it = g_env.mapFileUseCount.begin(); it != g_env.mapFileUseCount.end();) {
        if (it->second != 0) {
            ++it;
            continue;
        }
        ret = g_env.pdbenv->lsn_reset(it->first.c_str(), 0);
        if (ret != 0)
            OutputDebugStringF("DBFlush() : lsn_reset(%s) failed: %s\n", it->first.c_str(), DbEnv::strerror(ret));
        it = g_env.mapFileUseCount.erase(it);
    }

    // The environment closes only with no file open: an open handle still
    // points into it.
    if (fShutdown && g_env.mapFileUseCount.empty()) {
        g_env.pdbenv->log_archive(nullptr, DB_ARCH_REMOVE);
        g_env.Close();
    }
}

bool IsDbEnvOpen()
{
    std::lock_guard<CCriticalSection> lock(cs_db);
    return g_env.fDbEnvInit;
}

namespace {

const size_t COPY_BLOCK_BYTES = 64 * 1024;

// Copies strSource into the open file fileOut; false on a read or write
// error.
bool CopyInto(const std::string& strSource, CNewFile& fileOut, bool& fSourceMissing)
{
    FilePtr fileIn(fopen(strSource.c_str(), "rb"));
    fSourceMissing = !fileIn;
    if (!fileIn)
        return false;
    std::vector<char> vBuffer(COPY_BLOCK_BYTES);
    while (true) {
        size_t nRead = fread(vBuffer.data(), 1, vBuffer.size(), fileIn.get());
        if (nRead > 0 && !fileOut.Write(vBuffer.data(), nRead))
            return false;
        if (nRead < vBuffer.size())
            return !ferror(fileIn.get());
    }
}

} // namespace

bool CopyDbFileStandalone(const std::string& strFile, const std::string& strDest, std::string& strError)
{
    // Taken before cs_db: a writer waiting at the gate may hold nothing else
    // of this file's.
    CCopyGate gate(strFile);
    if (!gate.Held()) {
        strError = strprintf("a write to %s is in progress; try again", strFile.c_str());
        return false;
    }
    std::lock_guard<CCriticalSection> lock(cs_db);
    if (!g_env.fDbEnvInit) {
        try {
            OpenEnvironment();
        } catch (const std::exception& e) {
            strError = strprintf("checkpoint failed: %s", e.what());
            return false;
        }
    }
    int ret = g_env.pdbenv->txn_checkpoint(0, 0, 0);
    if (ret != 0) {
        strError = strprintf("checkpoint failed: %s", DbEnv::strerror(ret));
        return false;
    }

    const std::string strSource = PathJoin(GetAppDir(), strFile);
    const std::string strTemp = strDest + strprintf(".tmp%lu", GetCurrentProcessId());
    CNewFile fileOut;
    if (!fileOut.Create(strTemp, true)) {
        strError = strprintf("cannot write %s", strDest.c_str());
        return false;
    }
    auto Fail = [&](const std::string& strWhy) {
        fileOut.Close();
        unlink(strTemp.c_str());
        strError = strWhy;
        return false;
    };
    bool fSourceMissing = false;
    if (!CopyInto(strSource, fileOut, fSourceMissing))
        return Fail(fSourceMissing ? strprintf("cannot read %s", strSource.c_str())
                                   : strprintf("copy to %s failed", strDest.c_str()));
    if (!fileOut.Commit() || !fileOut.Close())
        return Fail(strprintf("copy to %s failed", strDest.c_str()));
    // The copy carries the original's file id, and the environment has the
    // original open under that id: until the copy has an id of its own, a
    // reset would reach the original's cached pages instead of the copy.
    ret = g_env.pdbenv->fileid_reset(strTemp.c_str(), 0);
    if (ret != 0)
        return Fail(strprintf("fileid_reset returned %d; the copy is no backup", ret));
    ret = g_env.pdbenv->lsn_reset(strTemp.c_str(), 0);
    if (ret != 0)
        return Fail(strprintf("lsn_reset returned %d; a copy that needs this node's database/ directory is no "
                              "backup",
                              ret));
    if (rename(strTemp.c_str(), strDest.c_str()) != 0)
        return Fail(strprintf("copy to %s failed", strDest.c_str()));
    std::string strDestDir = strDest.substr(0, strDest.find_last_of(PATH_SEPARATOR) + 1);
    DirectoryCommit(strDestDir.empty() ? "." : strDestDir);
    return true;
}
