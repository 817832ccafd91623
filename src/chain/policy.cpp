/*
 * Judges a transaction by its size and scripts alone, without looking up the outputs it spends.
 * IsStandardTx checks size, then outputs, then inputs, and stops at the first failure with its
 * reason.
 */
#include "chain/policy.h"

#include "chain/script.h"
#include "chain/transaction.h"
#include "core/format.h"

int64 FeeRate(int64 nFee, size_t nBytes)
{
    if (nBytes == 0)
        return 0;
    // Multiplies before dividing to keep precision, then truncates: a fee of 250 for 300 bytes
    // gives 833.
    return nFee * 1000 / static_cast<int64>(nBytes);
}

bool IsPushOnly(const CScript& script)
{
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        opcodetype opcode;
        if (!script.GetOp(pc, opcode))
            return false;
        // Opcodes up to OP_16 push data or a small number, except OP_RESERVED, which lies in that
        // range but pushes nothing.
        if (opcode > OP_16 || opcode == OP_RESERVED)
            return false;
    }
    return true;
}

bool IsStandardOutput(const CScript& scriptPubKey)
{
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    return Solver(scriptPubKey, vSolution);
}

bool IsStandardTx(const CTransaction& tx, std::string& strReason)
{
    const size_t nBytes = GetSerializeSize(tx, SERIAL_NET);
    if (nBytes > MAX_STANDARD_TX_BYTES) {
        strReason = strprintf("%u bytes", static_cast<unsigned int>(nBytes));
        return false;
    }
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        if (!IsStandardOutput(tx.vout[i].scriptPubKey)) {
            strReason = strprintf("output %u is of no standard form", i);
            return false;
        }
    }
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        if (!IsPushOnly(tx.vin[i].scriptSig)) {
            strReason = strprintf("input %u's script does more than push", i);
            return false;
        }
    }
    return true;
}
