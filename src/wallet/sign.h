// Spending with the wallet's keys: unlocking scripts for the standard
// output forms, and the questions "is this output mine" and "which key does
// it pay". All read the key store under cs_mapKeys.
#pragma once

#include <vector>

#include "chain/script.h"
#include "chain/transaction.h"

// Builds scriptSigRet for scriptPubKey from the wallet's keys: for
// pay-to-public-key a signature over hash (with nHashType appended), for
// pay-to-key-hash that signature and then the public key. With hash 0 it
// only checks that the keys are present and leaves scriptSigRet empty.
bool Solver(const CScript& scriptPubKey, const uint256& hash, int nHashType, CScript& scriptSigRet);

// Whether the wallet holds the keys that spend scriptPubKey.
bool IsMine(const CScript& scriptPubKey);

// The public key a standard output pays (looked up in mapPubKeys for
// pay-to-key-hash); with fMineOnly only when the wallet holds its private key.
bool ExtractPubKey(const CScript& scriptPubKey, bool fMineOnly, std::vector<unsigned char>& vchPubKeyRet);

// Fills the scriptSig of input nIn of txTo so that it spends the output of
// txFrom it names, signed with nHashType. scriptPrereq is put in front of the
// unlocking script and covered by the signature. When it is empty the result
// is evaluated as a verifier would and refused unless it passes. False when
// nIn or its outpoint is out of range, the keys are missing or signing fails.
bool SignSignature(const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn, int nHashType = HASHTYPE_ALL,
                   const CScript& scriptPrereq = CScript());
