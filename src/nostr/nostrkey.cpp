#include "nostr/nostrkey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "compat/platform.h"
#include "core/appdir.h"
#include "core/cleanse.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timedata.h"
#include "transport/address.h"
#include "transport/channel.h"
#include "transport/schnorr.h"

CNostrKey g_nostrKey;
CMutex cs_nostrKey(ELock::cs_nostrKey);

namespace {

const size_t KEY_TEXT_SIZE = 2 * NOSTR_SECRET_SIZE;

// UNREADABLE: the file may well hold a good key that could not be read just
// now (no descriptors left, an I/O error): never replaced for that.
enum class KeyFile { MISSING, VALID, INVALID, UNREADABLE };

// A 32-byte secret as its key file holds it. fnUsable judges the decoded
// bytes; pchOut is written only for a valid file.
KeyFile ReadKeyFile(const std::string& strPath, unsigned char* pchOut,
                    const std::function<bool(const unsigned char*)>& fnUsable)
{
    FILE* file = fopen(strPath.c_str(), "rb");
    if (!file)
        return errno == ENOENT || errno == ENOTDIR ? KeyFile::MISSING : KeyFile::UNREADABLE;
    char szText[KEY_TEXT_SIZE];
    const size_t nRead = fread(szText, 1, sizeof(szText), file);
    const bool fReadError = ferror(file) != 0;
    fclose(file);
    if (fReadError) {
        memory_cleanse(szText, sizeof(szText));
        return KeyFile::UNREADABLE;
    }
    std::string strText(szText, nRead);
    unsigned char vchSecret[NOSTR_SECRET_SIZE];
    const bool fValid =
        nRead == KEY_TEXT_SIZE && HexDecode(strText, vchSecret, sizeof(vchSecret)) && fnUsable(vchSecret);
    if (fValid)
        memcpy(pchOut, vchSecret, sizeof(vchSecret));
    memory_cleanse(vchSecret, sizeof(vchSecret));
    memory_cleanse(&strText[0], strText.size());
    memory_cleanse(szText, sizeof(szText));
    return fValid ? KeyFile::VALID : KeyFile::INVALID;
}

// Keeps a file that does not hold a valid key under a name of its own.
bool MoveAside(const std::string& strPath)
{
    std::string strAside;
    if (!MoveAsideNoReplace(strPath, ".invalid-" + std::to_string(GetTime()), strAside))
        return error("Nostr: %s does not hold a valid key and could not be moved aside (%s); a new key is used "
                     "for this run only",
                     strPath.c_str(), strerror(errno));
    OutputDebugStringF("Nostr: %s did not hold a valid key; kept it as %s\n", strPath.c_str(), strAside.c_str());
    return true;
}

// Stores a new secret in strPath, owner-readable; a failure leaves the key
// good for this run only.
void StoreKeyFile(const std::string& strPath, const unsigned char* pchSecret, bool fMayWrite)
{
    if (!fMayWrite)
        return;
    std::string strText = HexEncode(pchSecret, NOSTR_SECRET_SIZE);
    if (WriteFileAtomically(strPath, strText, true))
        OutputDebugStringF("Nostr: new key stored in %s\n", strPath.c_str());
    else
        error("Nostr: cannot write %s (%s); the new key is used for this run only", strPath.c_str(),
              strerror(errno));
    memory_cleanse(&strText[0], strText.size());
}

// Reads the key file into pchSecret, or makes a secret with fnMake and
// stores it. False when no usable secret came of either.
bool LoadOrMake(const std::string& strPath, unsigned char* pchSecret,
                const std::function<bool(const unsigned char*)>& fnUsable, const std::function<bool()>& fnMake)
{
    const KeyFile state = ReadKeyFile(strPath, pchSecret, fnUsable);
    if (state == KeyFile::VALID)
        return true;
    if (state == KeyFile::UNREADABLE)
        return error("Nostr: cannot read %s (%s); keys not loaded, trying again later", strPath.c_str(),
                     strerror(errno));
    const bool fMayWrite = state == KeyFile::MISSING || MoveAside(strPath);
    if (!fnMake())
        return false;
    StoreKeyFile(strPath, pchSecret, fMayWrite);
    return true;
}

} // namespace

CNostrKey::~CNostrKey()
{
    memory_cleanse(vchIdentitySecret, sizeof(vchIdentitySecret));
    memory_cleanse(vchChannelSecret, sizeof(vchChannelSecret));
}

bool CNostrKey::InitIdentity(const std::string& strDir)
{
    const secp256k1_context* ctx = pctx.get();
    auto fnUsable = [ctx](const unsigned char* pch) { return secp256k1_ec_seckey_verify(ctx, pch) == 1; };
    auto fnMake = [&] {
        // Almost every 32 random bytes are a valid secret; the loop is for
        // the rest.
        do
            GetRandBytes(vchIdentitySecret, sizeof(vchIdentitySecret));
        while (!fnUsable(vchIdentitySecret));
        return true;
    };
    return LoadOrMake(PathJoin(strDir, NOSTR_KEY_FILE), vchIdentitySecret, fnUsable, fnMake) &&
           SchnorrPublicKey(ctx, vchIdentitySecret, vchIdentityPublic);
}

bool CNostrKey::InitChannel(const std::string& strDir)
{
    if (!ChanInit())
        return false;
    auto fnUsable = [](const unsigned char*) { return true; };
    bool fMade = false;
    auto fnMake = [&] { return fMade = ChanKeypair(vchChannelPublic, vchChannelSecret); };
    if (!LoadOrMake(PathJoin(strDir, MRW_ENC_KEY_FILE), vchChannelSecret, fnUsable, fnMake))
        return false;
    return fMade || ChanPublicFromSecret(vchChannelPublic, vchChannelSecret);
}

bool CNostrKey::Init(const std::string& strDir)
{
    if (IsReady())
        return true;
    pctx.reset(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    if (!pctx)
        return error("Nostr: cannot create the signing context");
    unsigned char vchSeed[32];
    GetRandBytes(vchSeed, sizeof(vchSeed));
    const bool fRandomised = secp256k1_context_randomize(pctx.get(), vchSeed) == 1;
    memory_cleanse(vchSeed, sizeof(vchSeed));
    if (!fRandomised)
        return error("Nostr: cannot randomise the signing context");
    if (!InitIdentity(strDir))
        return error("Nostr: no usable identity key");
    if (!InitChannel(strDir))
        return error("Nostr: no usable channel key");
    fReady.store(true, std::memory_order_release);
    return true;
}

bool EnsureNostrKey()
{
    if (g_nostrKey.IsReady())
        return true;
    std::lock_guard<CMutex> lock(cs_nostrKey);
    return g_nostrKey.Init(GetAppDir());
}

bool MrwGetIdentity(unsigned char* pchIdentityOut, unsigned char* pchChannelSecretOut)
{
    if (!EnsureNostrKey())
        return false;
    memcpy(pchIdentityOut, g_nostrKey.vchIdentityPublic, NOSTR_SECRET_SIZE);
    memcpy(pchChannelSecretOut, g_nostrKey.vchChannelSecret, NOSTR_SECRET_SIZE);
    return true;
}

const secp256k1_context* MrwSecpContext()
{
    return g_nostrKey.IsReady() ? g_nostrKey.Context() : nullptr;
}
