// libFuzzer target: the counting rules that bound signature work before it
// is done. Arbitrary bytes become an unlocking script, a spent locking
// script and the shape of the spending transaction; the spend is then
// verified, and what it really did must stay within what the rules counted
// beforehand:
//   signature checks and signature hashes <= GetSigOpBound of both scripts,
//   bytes hashed <= that count x SigHashBytesBound(unsigned transaction,
//   the longer script).
// Any excess is a way to make a node work past the limits; it aborts.
//
// Input: byte 0 picks the input spent (of up to three), byte 1 the number
// of outputs (up to three, of the following byte's length), byte 2 where the
// rest splits into unlocking and locking script. The byte pair 0xfe 0xfe in
// either script stands for a push of a valid public key, so that checks get
// past the key's encoding often.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chain/script.h"
#include "chain/transaction.h"
#include "core/serialize.h"

namespace {

const valtype& ValidPubKey()
{
    // The generator point, compressed.
    static const valtype vch = {0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0,
                                0x62, 0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d,
                                0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
    return vch;
}

CScript Expand(const uint8_t* pBegin, const uint8_t* pEnd)
{
    CScript script;
    for (const uint8_t* p = pBegin; p < pEnd; p++) {
        if (p + 1 < pEnd && p[0] == 0xfe && p[1] == 0xfe) {
            script << ValidPubKey();
            p++;
        } else {
            script.push_back(*p);
        }
    }
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 4)
        return 0;
    const unsigned int nIn = pData[0] % 3;
    const unsigned int nOutputs = pData[1] % 4;
    const size_t nOutputBytes = pData[2];
    const size_t nRest = nSize - 4;
    const size_t nSplit = nRest == 0 ? 0 : pData[3] % (nRest + 1);
    const CScript scriptSig = Expand(pData + 4, pData + 4 + nSplit);
    const CScript scriptPubKey = Expand(pData + 4 + nSplit, pData + nSize);

    CTransaction txFrom;
    txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
    txFrom.vout.emplace_back(50, scriptPubKey);
    CTransaction txTo;
    for (unsigned int i = 0; i < 3; i++)
        txTo.vin.emplace_back(COutPoint(uint256(i + 1), i), CScript() << valtype(i * 40, 0x33), 7 + i);
    txTo.vin[nIn] = CTxIn(COutPoint(txFrom.GetHash(), 0), scriptSig);
    for (unsigned int i = 0; i < nOutputs; i++)
        txTo.vout.emplace_back(10, CScript() << valtype(nOutputBytes, 0x44));

    CScriptCosts& costs = ScriptCosts();
    const uint64 nChecks = costs.nSignatureChecks, nHashes = costs.nSignatureHashes,
                 nBytes = costs.nSignatureHashBytes;
    (void)VerifySignature(txFrom, txTo, nIn);

    const uint64 nBound = scriptSig.GetSigOpBound() + scriptPubKey.GetSigOpBound();
    const uint64 nByteBound =
        nBound * SigHashBytesBound(UnsignedTxBytes(txTo), std::max(scriptSig.size(), scriptPubKey.size()));
    if (costs.nSignatureChecks - nChecks > nBound || costs.nSignatureHashes - nHashes > nBound ||
        costs.nSignatureHashBytes - nBytes > nByteBound)
        abort();
    return 0;
}
