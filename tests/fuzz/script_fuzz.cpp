// libFuzzer target: arbitrary bytes as a script. Decoding, printing,
// counting, deleting and evaluating must never crash or hang, whatever the
// bytes are.

#include <cstddef>
#include <cstdint>

#include "chain/script.h"
#include "chain/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CScript script(pData, pData + nSize);

    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    valtype vch;
    while (script.GetOp(pc, opcode, vch)) {
    }
    (void)script.ToString();
    (void)script.GetSigOpCount();

    std::vector<std::pair<opcodetype, valtype>> vSolution;
    (void)Solver(script, vSolution);

    CTransaction txTo;
    txTo.vin.resize(2);
    txTo.vout.resize(1);
    std::vector<valtype> vStack;
    (void)EvalScript(script, txTo, 0, 0, &vStack);
    (void)EvalScript(script, txTo, 1, HASHTYPE_SINGLE, nullptr);

    if (nSize > 0) {
        CScript scriptPattern(pData, pData + 1 + pData[0] % nSize % 8);
        script.FindAndDelete(scriptPattern);
    }
    return 0;
}
