/*
 * Answers whether a script is the wallet's and signs for it, both through one routine. The
 * two-argument Solver splits a script into key or key-hash items; the Solver here resolves each
 * item to a stored key and, given a nonzero hash, signs with it. IsMine is the same call with hash
 * 0, while SignSignature computes the real hash and checks the outcome.
 */
#include "wallet/sign.h"

#include "core/key.h"
#include "wallet/keystore.h"

namespace {

// Signs hash with the private key stored for vchPubKey. Caller holds cs_mapKeys.
bool SignWithStoredKey(const std::vector<unsigned char>& vchPubKey, const uint256& hash, int nHashType,
                       valtype& vchSigRet)
{
    CKey key;
    // Indexing mapKeys would insert an empty entry for an unknown key, so the caller must have
    // checked that the key is there, as Solver does.
    if (!key.LoadPrivKey(mapKeys[vchPubKey]))
        return false;
    if (!key.Sign(hash, vchSigRet))
        return false;
    vchSigRet.push_back(static_cast<unsigned char>(nHashType));
    return true;
}

// The public key a solution item names: the key itself, or the one stored
// for its hash. False when the hash is not the wallet's. Caller holds
// cs_mapKeys.
bool ResolvePubKey(const std::pair<opcodetype, valtype>& item, std::vector<unsigned char>& vchPubKeyRet)
{
    // Success here does not mean the wallet can spend: a key named directly is returned even when
    // its private key is not held. Callers look in mapKeys for that.
    if (item.first == OP_PUBKEY) {
        vchPubKeyRet = item.second;
        return true;
    }
    auto mi = mapPubKeys.find(uint160(item.second));
    if (mi == mapPubKeys.end())
        return false;
    vchPubKeyRet = mi->second;
    return true;
}

} // namespace

bool Solver(const CScript& scriptPubKey, const uint256& hash, int nHashType, CScript& scriptSigRet)
{
    scriptSigRet.clear();
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    if (!Solver(scriptPubKey, vSolution))
        return false;

    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    for (const auto& item : vSolution) {
        std::vector<unsigned char> vchPubKey;
        if (!ResolvePubKey(item, vchPubKey) || !mapKeys.count(vchPubKey))
            return false;
        // Reached only after the key was found, so a hash of 0 still fails for a script the wallet
        // cannot spend.
        if (hash == 0)
            continue;
        valtype vchSig;
        if (!SignWithStoredKey(vchPubKey, hash, nHashType, vchSig))
            return false;
        scriptSigRet << vchSig;
        if (item.first == OP_PUBKEYHASH)
            scriptSigRet << vchPubKey;
    }
    return true;
}

bool IsMine(const CScript& scriptPubKey)
{
    CScript scriptSig;
    return Solver(scriptPubKey, 0, 0, scriptSig);
}

bool ExtractPubKey(const CScript& scriptPubKey, bool fMineOnly, std::vector<unsigned char>& vchPubKeyRet)
{
    vchPubKeyRet.clear();
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    if (!Solver(scriptPubKey, vSolution))
        return false;

    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    for (const auto& item : vSolution) {
        std::vector<unsigned char> vchPubKey;
        // An unknown hash is passed over, not treated as a failure as in Solver, since one
        // matching item is enough here.
        if (!ResolvePubKey(item, vchPubKey))
            continue;
        if (!fMineOnly || mapKeys.count(vchPubKey)) {
            vchPubKeyRet = vchPubKey;
            return true;
        }
    }
    return false;
}

bool SignSignature(const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn, int nHashType,
                   const CScript& scriptPrereq)
{
    if (nIn >= txTo.vin.size())
        return false;
    CTxIn& txin = txTo.vin[nIn];
    if (txin.prevout.n >= txFrom.vout.size())
        return false;
    const CTxOut& txout = txFrom.vout[txin.prevout.n];

    // The signature covers the locking script (after any separator in it),
    // preceded by scriptPrereq's part when the caller adds one.
    uint256 hash = SignatureHash(scriptPrereq + txout.scriptPubKey, txTo, nIn, nHashType);

    if (!Solver(txout.scriptPubKey, hash, nHashType, txin.scriptSig))
        return false;
    // Added only now because Solver clears the script it fills, and a prefix put there earlier
    // would be lost.
    txin.scriptSig = scriptPrereq + txin.scriptSig;

    if (scriptPrereq.empty())
        if (!VerifyScript(txin.scriptSig, txout.scriptPubKey, txTo, nIn, 0))
            return false;
    return true;
}
