// The node's two long-lived keys and their files in the data directory:
//
//   nostr.key    the identity secret (secp256k1): the node's Nostr author key
//                and its .mrw name
//   mrw_enc.key  the channel secret (X25519) diallers encrypt to
//
// Each file holds the 32 secret bytes as 64 hexadecimal characters. Files
// are written readable by the owner only, through a temporary file and a
// rename, so a crash never leaves half a key. A file that exists but does
// not hold a valid key is kept under another name (never overwritten: it
// may be the only copy of an identity someone cares about) and a new key is
// made; a key that cannot be stored is used for this run only. Every such
// event is logged; no secret ever is.
//
// One process-wide record, g_nostrKey, set up once by the first
// EnsureNostrKey under cs_nostrKey and read without locking afterwards.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <secp256k1.h>

#include "compat/sync.h"

static const char* const NOSTR_KEY_FILE = "nostr.key";
static const char* const MRW_ENC_KEY_FILE = "mrw_enc.key";
static const size_t NOSTR_SECRET_SIZE = 32;

class CNostrKey
{
public:
    CNostrKey() = default;
    // Wipes the secrets.
    ~CNostrKey();
    CNostrKey(const CNostrKey&) = delete;
    CNostrKey& operator=(const CNostrKey&) = delete;

    // Loads both keys from strDir, or makes and stores new ones (see above).
    // True, and ready from then on, when both keys are usable; called once.
    bool Init(const std::string& strDir);

    bool IsReady() const { return fReady.load(std::memory_order_acquire); }
    const secp256k1_context* Context() const { return pctx.get(); }

    unsigned char vchIdentitySecret[NOSTR_SECRET_SIZE] = {};
    unsigned char vchIdentityPublic[NOSTR_SECRET_SIZE] = {};  // BIP-340 x-only
    unsigned char vchChannelSecret[NOSTR_SECRET_SIZE] = {};
    unsigned char vchChannelPublic[NOSTR_SECRET_SIZE] = {};

private:
    bool InitIdentity(const std::string& strDir);
    bool InitChannel(const std::string& strDir);

    struct CContextFree {
        void operator()(secp256k1_context* p) const { secp256k1_context_destroy(p); }
    };
    std::unique_ptr<secp256k1_context, CContextFree> pctx;
    std::atomic<bool> fReady{false};
};

extern CNostrKey g_nostrKey;
extern CMutex cs_nostrKey;

// Sets g_nostrKey up from the data directory on the first call; whether the
// keys are ready.
bool EnsureNostrKey();

// EnsureNostrKey, then copies the 32-byte identity public key and channel
// secret. False (outputs untouched) while the keys are not ready. The caller
// wipes its copy of the secret.
bool MrwGetIdentity(unsigned char* pchIdentityOut, unsigned char* pchChannelSecretOut);

// The key's secp256k1 context once ready, else null.
const secp256k1_context* MrwSecpContext();
