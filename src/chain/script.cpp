/*
 * Runs transaction scripts, computes the hashes their signatures cover, and builds, scans and
 * recognises scripts. VerifyScript runs the unlocking script on one CScriptMachine and hands its
 * stack to a second one for the locking script, whose top item is the verdict. Signature
 * operations strip their own signatures from the code, get a hash through CSigHashMemo and
 * SignatureHashOfCode, and then ask the signature cache. Decoding goes through CScript::DecodeOp,
 * so the interpreter, the counters and the template matcher agree on where operations begin. Work
 * counters shared by the process are updated along the way.
 */
#include "chain/script.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <openssl/sha.h>

#include "chain/sigcache.h"
#include "chain/transaction.h"
#include "core/bignum.h"
#include "core/ecdsa.h"
#include "core/format.h"
#include "core/hash.h"
#include "core/log.h"

namespace {

// False is the empty item and true the single byte 1; the operations that push a verdict directly
// use these two.
const valtype vchFalse(0);
const valtype vchTrue(1, 1);

const CBigNum bnZero(0);
const CBigNum bnOne(1);

// Script numbers are CBigNum values of the stack bytes.
valtype NumberBytes(const CBigNum& bn)
{
    return bn.getvch();
}

// Step asks this before it looks at whether the branch is executed, so a disabled opcode fails the
// script even inside a skipped branch. Undefined opcodes differ: they fail only when executed.
bool IsDisabled(opcodetype opcode)
{
    switch (opcode) {
    case OP_CAT:
    case OP_SUBSTR:
    case OP_LEFT:
    case OP_RIGHT:
    case OP_INVERT:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_2MUL:
    case OP_2DIV:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_LSHIFT:
    case OP_RSHIFT:
        return true;
    default:
        return false;
    }
}

// The interpreter's state for one evaluation. Each Op* method runs one
// executed operation and returns false when the script fails.
class CScriptMachine
{
public:
    // vStackIn is the stack the script starts on (what an unlocking script
    // left); the alternate stack always starts empty.
    CScriptMachine(const CScript& scriptIn, const CTransaction& txToIn, unsigned int nInIn, int nHashTypeIn,
                   CSigHashMemo& memoIn, std::vector<valtype> vStackIn = {})
        : script(scriptIn), txTo(txToIn), nIn(nInIn), nHashType(nHashTypeIn), memo(memoIn),
          pbegincodehash(scriptIn.begin()), stack(std::move(vStackIn))
    {
    }

    // Runs every operation. False when one fails, when the script does not
    // decode to its end, or when it leaves a conditional open.
    bool RunAll();
    // Whether an OP_VERIFY found false and cut the script short.
    bool VerifyFailed() const { return fVerifyFailed; }
    // The verdict: the top of the final stack is true.
    bool StackIsTrue() const { return !stack.empty() && CastToBool(stack.back()); }
    // A mutable reference, so that VerifyScript can move the stack out; the machine should not be
    // run after that.
    std::vector<valtype>& Stack() { return stack; }

private:
    bool Step(CScript::const_iterator& pc);
    bool Execute(opcodetype opcode, CScript::const_iterator& pc);
    bool OpConditional(opcodetype opcode, bool fExec);
    bool OpStack(opcodetype opcode);
    bool OpNumeric1(opcodetype opcode);
    bool OpNumeric2(opcodetype opcode);
    bool OpWithin();
    bool OpHash(opcodetype opcode);
    bool OpCheckSig(opcodetype opcode);
    bool OpCheckMultiSig(opcodetype opcode);

    // Index from the top with a negative i: Top(-1) is the last item. There is no bounds check, so
    // each caller tests Has() first. The reference dies when the stack grows or the item is
    // popped.
    valtype& Top(int i) { return stack[stack.size() + i]; }
    void Pop() { stack.pop_back(); }
    bool Has(size_t n) const { return stack.size() >= n; }
    // Every enclosing conditional must be true, so one false level anywhere switches execution
    // off.
    bool IsExecuting() const { return std::find(vfExec.begin(), vfExec.end(), false) == vfExec.end(); }
    // The code signatures cover, without the pushes of the signatures
    // themselves (a signature cannot sign itself).
    CSignedCode SignedCode(const valtype* pvchSigs, size_t nSigs) const;

    // The script, the transaction and the memo are held by reference and must outlive the machine.
    const CScript& script;
    const CTransaction& txTo;
    const unsigned int nIn;
    const int nHashType;
    CSigHashMemo& memo;

    // Where the code covered by signatures starts: the beginning of the script until an executed
    // OP_CODESEPARATOR moves it behind itself.
    CScript::const_iterator pbegincodehash;
    std::vector<valtype> stack;
    std::vector<valtype> altstack;
    // One entry per open conditional, innermost last, true while its current branch is the one to
    // run.
    std::vector<bool> vfExec;
    int nOpCount = 0;
    bool fVerifyFailed = false;
};

bool CScriptMachine::RunAll()
{
    // pc is passed by reference down to Execute, which lets OP_VERIFY end the loop by setting it
    // to the end. Anything an operation throws, for instance while converting numbers, counts as a
    // failed script.
    CScript::const_iterator pc = script.begin();
    try {
        while (pc < script.end())
            if (!Step(pc))
                return false;
    } catch (const std::exception&) {
        return false;
    }
    // A conditional left open would let the unlocking script switch off part
    // of what follows it; such a script is not balanced and fails.
    return vfExec.empty();
}

bool CScriptMachine::Step(CScript::const_iterator& pc)
{
    bool fExec = IsExecuting();
    opcodetype opcode;
    valtype vchPushValue;
    if (!script.GetOp(pc, opcode, vchPushValue))
        return false;
    // The limits on element size and operation count apply in skipped branches as well, because
    // these checks come before fExec is looked at. Opcodes up to OP_16, which include the pushes,
    // are not counted as operations.
    if (vchPushValue.size() > MAX_SCRIPT_ELEMENT_SIZE)
        return false;
    if (opcode > OP_16 && ++nOpCount > MAX_SCRIPT_OPS)
        return false;
    if (IsDisabled(opcode))
        return false;

    // Pushes and ordinary operations run only in an executed branch, but OP_IF to OP_ENDIF are
    // handled either way; otherwise the nesting inside a skipped branch would be lost and its
    // OP_ENDIF would close the wrong level.
    if (fExec && opcode <= OP_PUSHDATA4) {
        stack.push_back(vchPushValue);
    } else if (opcode >= OP_IF && opcode <= OP_ENDIF) {
        if (!OpConditional(opcode, fExec))
            return false;
    } else if (fExec) {
        if (!Execute(opcode, pc))
            return false;
    }
    // The bound covers both stacks together, so moving items to the alternate stack gains no room.
    return stack.size() + altstack.size() <= MAX_STACK_ITEMS;
}

bool CScriptMachine::OpConditional(opcodetype opcode, bool fExec)
{
    switch (opcode) {
    case OP_IF:
    case OP_NOTIF:
    case OP_VERIF:
    case OP_VERNOTIF: {
        // Inside a skipped branch nothing is popped and false is recorded. Its OP_ELSE may flip
        // that entry to true, but the false entry further out still keeps execution off.
        bool fValue = false;
        if (fExec) {
            if (!Has(1))
                return false;
            const valtype& vch = Top(-1);
            // These two compare instead of testing truth: the value is true when VERSION is at
            // least the number on the stack.
            if (opcode == OP_VERIF || opcode == OP_VERNOTIF)
                fValue = (CBigNum(VERSION) >= CBigNum(vch));
            else
                fValue = CastToBool(vch);
            if (opcode == OP_NOTIF || opcode == OP_VERNOTIF)
                fValue = !fValue;
            Pop();
        }
        vfExec.push_back(fValue);
        return true;
    }
    case OP_ELSE:
        if (vfExec.empty())
            return false;
        // Each OP_ELSE flips the innermost level, so a second one in the same conditional switches
        // back to the first branch's state.
        vfExec.back() = !vfExec.back();
        return true;
    case OP_ENDIF:
        if (vfExec.empty())
            return false;
        vfExec.pop_back();
        return true;
    default:
        return false;
    }
}

bool CScriptMachine::Execute(opcodetype opcode, CScript::const_iterator& pc)
{
    switch (opcode) {
    case OP_1NEGATE:
    case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
    case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16:
        // The value is the distance from the opcode just below OP_1: OP_1 gives 1 and OP_16 gives
        // 16, while OP_1NEGATE, two below OP_1, gives -1.
        stack.push_back(NumberBytes(CBigNum(static_cast<int>(opcode) - static_cast<int>(OP_1 - 1))));
        return true;
    case OP_NOP:
        return true;
    case OP_VER:
        stack.push_back(NumberBytes(CBigNum(VERSION)));
        return true;
    case OP_VERIFY:
        if (!Has(1))
            return false;
        // A true value is consumed. A false one ends the script without an error, so RunAll can
        // still return true and the caller has to look at VerifyFailed or the top of the stack.
        if (CastToBool(Top(-1))) {
            Pop();
        } else {
            // Leaves the false value, so the verdict is false.
            fVerifyFailed = true;
            pc = script.end();
        }
        return true;
    case OP_TOALTSTACK: case OP_FROMALTSTACK: case OP_2DROP: case OP_2DUP: case OP_3DUP:
    case OP_2OVER: case OP_2ROT: case OP_2SWAP: case OP_IFDUP: case OP_DEPTH: case OP_DROP:
    case OP_DUP: case OP_NIP: case OP_OVER: case OP_PICK: case OP_ROLL: case OP_ROT: case OP_SWAP:
    case OP_TUCK: case OP_SIZE: case OP_EQUAL: case OP_EQUALVERIFY:
        return OpStack(opcode);
    case OP_1ADD: case OP_1SUB: case OP_NEGATE: case OP_ABS: case OP_NOT: case OP_0NOTEQUAL:
        return OpNumeric1(opcode);
    case OP_ADD: case OP_SUB: case OP_BOOLAND: case OP_BOOLOR: case OP_NUMEQUAL: case OP_NUMEQUALVERIFY:
    case OP_NUMNOTEQUAL: case OP_LESSTHAN: case OP_GREATERTHAN: case OP_LESSTHANOREQUAL:
    case OP_GREATERTHANOREQUAL: case OP_MIN: case OP_MAX:
        return OpNumeric2(opcode);
    case OP_WITHIN:
        return OpWithin();
    case OP_RIPEMD160: case OP_SHA1: case OP_SHA256: case OP_HASH160: case OP_HASH256:
        return OpHash(opcode);
    case OP_CODESEPARATOR:
        // pc already points behind the separator, so later signature checks in this script cover
        // only what follows it.
        pbegincodehash = pc;
        return true;
    case OP_CHECKSIG:
    case OP_CHECKSIGVERIFY:
        return OpCheckSig(opcode);
    case OP_CHECKMULTISIG:
    case OP_CHECKMULTISIGVERIFY:
        return OpCheckMultiSig(opcode);
    default:
        // OP_RETURN, the reserved opcodes and every undefined value.
        return false;
    }
}

bool CScriptMachine::OpStack(opcodetype opcode)
{
    switch (opcode) {
    case OP_TOALTSTACK:
        if (!Has(1))
            return false;
        altstack.push_back(Top(-1));
        Pop();
        return true;
    case OP_FROMALTSTACK:
        if (altstack.empty())
            return false;
        stack.push_back(altstack.back());
        altstack.pop_back();
        return true;
    case OP_2DROP:
        if (!Has(2))
            return false;
        Pop();
        Pop();
        return true;
    case OP_2DUP: {
        if (!Has(2))
            return false;
        // Copies rather than references, because the first push may reallocate the stack and leave
        // the second reference dangling. The same holds for the other operations that push several
        // items.
        valtype vch1 = Top(-2), vch2 = Top(-1);
        stack.push_back(vch1);
        stack.push_back(vch2);
        return true;
    }
    case OP_3DUP: {
        if (!Has(3))
            return false;
        valtype vch1 = Top(-3), vch2 = Top(-2), vch3 = Top(-1);
        stack.push_back(vch1);
        stack.push_back(vch2);
        stack.push_back(vch3);
        return true;
    }
    case OP_2OVER: {
        if (!Has(4))
            return false;
        // With a b c d on the stack, d on top, the result is a b c d a b.
        valtype vch1 = Top(-4), vch2 = Top(-3);
        stack.push_back(vch1);
        stack.push_back(vch2);
        return true;
    }
    case OP_2ROT: {
        if (!Has(6))
            return false;
        valtype vch1 = Top(-6), vch2 = Top(-5);
        // Moves the third pair to the top: a b c d e f becomes c d e f a b. The erased range is
        // exactly the two deepest of the six items, already copied.
        stack.erase(stack.end() - 6, stack.end() - 4);
        stack.push_back(vch1);
        stack.push_back(vch2);
        return true;
    }
    case OP_2SWAP:
        if (!Has(4))
            return false;
        // Exchanges the two top pairs in place: a b c d becomes c d a b.
        std::swap(Top(-4), Top(-2));
        std::swap(Top(-3), Top(-1));
        return true;
    case OP_IFDUP: {
        if (!Has(1))
            return false;
        valtype vch = Top(-1);
        if (CastToBool(vch))
            stack.push_back(vch);
        return true;
    }
    case OP_DEPTH:
        // The depth is taken before the push, so an empty stack gives 0.
        stack.push_back(NumberBytes(CBigNum(static_cast<uint64>(stack.size()))));
        return true;
    case OP_DROP:
        if (!Has(1))
            return false;
        Pop();
        return true;
    case OP_DUP: {
        if (!Has(1))
            return false;
        valtype vch = Top(-1);
        stack.push_back(vch);
        return true;
    }
    case OP_NIP:
        if (!Has(2))
            return false;
        stack.erase(stack.end() - 2);
        return true;
    case OP_OVER: {
        if (!Has(2))
            return false;
        valtype vch = Top(-2);
        stack.push_back(vch);
        return true;
    }
    case OP_PICK:
    case OP_ROLL: {
        // One item is the index and at least one more must exist to be picked.
        if (!Has(2))
            return false;
        int n = CBigNum(Top(-1)).getint();
        Pop();
        // The index was popped, so n counts from the item now on top, with 0 meaning that item.
        // For a b c and n = 2, OP_PICK gives a b c a and OP_ROLL gives b c a. A negative n or one
        // reaching below the bottom fails before it is used as an index.
        if (n < 0 || static_cast<size_t>(n) >= stack.size())
            return false;
        valtype vch = Top(-n - 1);
        if (opcode == OP_ROLL)
            stack.erase(stack.end() - n - 1);
        stack.push_back(vch);
        return true;
    }
    case OP_ROT:
        if (!Has(3))
            return false;
        // Two swaps turn a b c into b a c and then b c a, bringing the third item to the top.
        std::swap(Top(-3), Top(-2));
        std::swap(Top(-2), Top(-1));
        return true;
    case OP_SWAP:
        if (!Has(2))
            return false;
        std::swap(Top(-2), Top(-1));
        return true;
    case OP_TUCK: {
        if (!Has(2))
            return false;
        valtype vch = Top(-1);
        // Inserts the copy below the top two: a b becomes b a b.
        stack.insert(stack.end() - 2, vch);
        return true;
    }
    case OP_SIZE: {
        if (!Has(1))
            return false;
        // The measured item stays on the stack, and its length in bytes is pushed above it.
        stack.push_back(NumberBytes(CBigNum(static_cast<uint64>(Top(-1).size()))));
        return true;
    }
    case OP_EQUAL:
    case OP_EQUALVERIFY: {
        if (!Has(2))
            return false;
        // Compares bytes, not numbers: the empty item and a single zero byte are both false, yet
        // not equal here. OP_NUMEQUAL compares the values instead.
        bool fEqual = (Top(-2) == Top(-1));
        Pop();
        Pop();
        // The verifying form pushes nothing and fails the script at once, unlike OP_VERIFY, which
        // stops it with the false value left in place.
        if (opcode == OP_EQUALVERIFY)
            return fEqual;
        stack.push_back(fEqual ? vchTrue : vchFalse);
        return true;
    }
    default:
        return false;
    }
}

bool CScriptMachine::OpNumeric1(opcodetype opcode)
{
    if (!Has(1))
        return false;
    // The operand is converted to a number before it is popped, and the result replaces it. OP_NOT
    // gives 1 for zero and 0 for any other value, so 5 becomes 0.
    CBigNum bn(Top(-1));
    switch (opcode) {
    case OP_1ADD: bn += bnOne; break;
    case OP_1SUB: bn -= bnOne; break;
    case OP_NEGATE: bn = -bn; break;
    case OP_ABS: if (bn < bnZero) bn = -bn; break;
    case OP_NOT: bn = CBigNum(bn == bnZero ? 1 : 0); break;
    case OP_0NOTEQUAL: bn = CBigNum(bn != bnZero ? 1 : 0); break;
    default: return false;
    }
    Pop();
    stack.push_back(NumberBytes(bn));
    return true;
}

bool CScriptMachine::OpNumeric2(opcodetype opcode)
{
    if (!Has(2))
        return false;
    // bn1 is the deeper operand, so 7 3 OP_SUB gives 4, and 7 3 OP_LESSTHAN asks whether 7 is
    // below 3 and gives 0.
    CBigNum bn1(Top(-2));
    CBigNum bn2(Top(-1));
    CBigNum bn;
    switch (opcode) {
    case OP_ADD: bn = bn1 + bn2; break;
    case OP_SUB: bn = bn1 - bn2; break;
    case OP_BOOLAND: bn = CBigNum(bn1 != bnZero && bn2 != bnZero ? 1 : 0); break;
    case OP_BOOLOR: bn = CBigNum(bn1 != bnZero || bn2 != bnZero ? 1 : 0); break;
    case OP_NUMEQUAL:
    case OP_NUMEQUALVERIFY: bn = CBigNum(bn1 == bn2 ? 1 : 0); break;
    case OP_NUMNOTEQUAL: bn = CBigNum(bn1 != bn2 ? 1 : 0); break;
    case OP_LESSTHAN: bn = CBigNum(bn1 < bn2 ? 1 : 0); break;
    case OP_GREATERTHAN: bn = CBigNum(bn1 > bn2 ? 1 : 0); break;
    case OP_LESSTHANOREQUAL: bn = CBigNum(bn1 <= bn2 ? 1 : 0); break;
    case OP_GREATERTHANOREQUAL: bn = CBigNum(bn1 >= bn2 ? 1 : 0); break;
    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
    case OP_MAX: bn = (bn1 > bn2 ? bn1 : bn2); break;
    default: return false;
    }
    Pop();
    Pop();
    // Both operands are gone and no result is pushed: unequal numbers fail the script here.
    if (opcode == OP_NUMEQUALVERIFY)
        return CastToBool(NumberBytes(bn));
    stack.push_back(NumberBytes(bn));
    return true;
}

bool CScriptMachine::OpWithin()
{
    if (!Has(3))
        return false;
    CBigNum bn1(Top(-3)), bn2(Top(-2)), bn3(Top(-1));
    // The lower bound is included and the upper is not: for 5 10, the value 5 is within and 10 is
    // not.
    bool fValue = (bn2 <= bn1 && bn1 < bn3);
    Pop();
    Pop();
    Pop();
    stack.push_back(fValue ? vchTrue : vchFalse);
    return true;
}

bool CScriptMachine::OpHash(opcodetype opcode)
{
    if (!Has(1))
        return false;
    // vch refers to the item on the stack, so the hash is finished before Pop removes its input.
    // The digest, 20 or 32 bytes, takes the item's place.
    const valtype& vch = Top(-1);
    valtype vchHash;
    switch (opcode) {
    case OP_RIPEMD160: {
        uint160 hash160 = Ripemd160(vch.data(), vch.data() + vch.size());
        vchHash.assign(hash160.begin(), hash160.end());
        break;
    }
    case OP_SHA1:
        vchHash.resize(20);
        SHA1(vch.data(), vch.size(), vchHash.data());
        break;
    case OP_SHA256:
        vchHash.resize(32);
        SHA256(vch.data(), vch.size(), vchHash.data());
        break;
    case OP_HASH160: {
        uint160 hash160 = Hash160(vch);
        vchHash.assign(hash160.begin(), hash160.end());
        break;
    }
    case OP_HASH256: {
        uint256 hash = Hash(vch);
        vchHash.assign(hash.begin(), hash.end());
        break;
    }
    default:
        return false;
    }
    Pop();
    stack.push_back(vchHash);
    return true;
}

CSignedCode CScriptMachine::SignedCode(const valtype* pvchSigs, size_t nSigs) const
{
    ScriptCosts().nCodeScans.fetch_add(1, std::memory_order_relaxed);
    // FindAndDelete of each signature's push in turn, done in one pass. A
    // push is one whole operation, so bytes that equal it at an operation
    // boundary are exactly the operation there; removing whole operations
    // leaves every other boundary (and the first undecodable byte, where
    // each pass stops) where it was. What remains is therefore the
    // operations up to that byte that equal none of the pushes, then the
    // rest unchanged: the same as one pass per signature, which would scan
    // the script once for each of up to 500 signatures. Pushes of the same
    // bytes back to back are removed one after another, as the pass removes
    // repeated matches. Until a push is found the code is seen in place; a
    // copy is only made from the first one on.
    std::vector<CScript> vPushes;
    vPushes.reserve(nSigs);
    for (size_t k = 0; k < nSigs; k++)
        vPushes.emplace_back(pvchSigs[k]);
    // Sorted so that IsPush can find a candidate by binary search instead of comparing every
    // operation with every signature.
    std::sort(vPushes.begin(), vPushes.end());
    auto IsPush = [&](CScript::const_iterator pcBegin, CScript::const_iterator pcEnd) {
        // Finds the first push that is not smaller than the operation's bytes; the operation is a
        // signature push only if that one is equal in full length. The same data pushed with
        // another length encoding does not match and stays.
        auto itPush = std::lower_bound(vPushes.begin(), vPushes.end(), pcBegin, [&](const CScript& push, CScript::const_iterator pc) {
            return std::lexicographical_compare(push.begin(), push.end(), pc, pcEnd);
        });
        return itPush != vPushes.end() && std::equal(itPush->begin(), itPush->end(), pcBegin, pcEnd);
    };
    bool fRemoved = false;
    CScript scriptKept;
    CScript::const_iterator pc = pbegincodehash;
    while (pc < script.end()) {
        CScript::const_iterator pcOp = pc;
        opcodetype opcode;
        if (!script.GetOp(pc, opcode)) {
            // A failed decode can leave pc in the middle of the operation, so it is put back to
            // the start; the tail appended below then begins with that byte.
            pc = pcOp;
            break;
        }
        if (IsPush(pcOp, pc)) {
            if (!fRemoved) {
                // On the first match everything before it is copied in one piece. From then on
                // each operation that stays is appended.
                scriptKept.reserve(script.end() - pbegincodehash);
                scriptKept.insert(scriptKept.end(), pbegincodehash, pcOp);
                fRemoved = true;
            }
        } else if (fRemoved) {
            scriptKept.insert(scriptKept.end(), pcOp, pc);
        }
    }
    // Nothing to remove: the code refers to the script itself, which spares the copy and lets the
    // memo recognise it by address and offset instead of hashing it.
    if (!fRemoved)
        return CSignedCode(script, pbegincodehash);
    scriptKept.insert(scriptKept.end(), pc, script.cend());
    return CSignedCode(std::move(scriptKept));
}

// A signature that is empty or names another hash type than the one asked
// for, or a key that is not in any key form, can never verify; they are
// refused before the signed code is built and hashed.
bool CanVerify(const valtype& vchSig, const valtype& vchPubKey, int nHashType)
{
    return !vchSig.empty() && (nHashType == 0 || vchSig.back() == nHashType) && HasPubKeyEncoding(vchPubKey);
}

bool CountedVerify(const uint256& hash, const valtype& vchPubKey, const valtype& vchSig)
{
    // Counted before the cache is asked, so the figure is the number of requests, not of the curve
    // operations done.
    ScriptCosts().nSignatureChecks.fetch_add(1, std::memory_order_relaxed);
    return SignatureCache().Verify(hash, vchPubKey, vchSig);
}

bool CScriptMachine::OpCheckSig(opcodetype opcode)
{
    if (!Has(2))
        return false;
    // Both references point into the stack, so the items are popped only after the check is
    // finished.
    const valtype& vchSig = Top(-2);
    const valtype& vchPubKey = Top(-1);

    bool fSuccess = false;
    if (CanVerify(vchSig, vchPubKey, nHashType)) {
        const CSignedCode code = SignedCode(&vchSig, 1);
        // The last byte of the signature is its hash type. It selects the hash and is cut off
        // before verification. The signed code excludes this signature's own push.
        const uint256 hash = memo.Get(code, txTo, nIn, vchSig.back());
        fSuccess = CountedVerify(hash, vchPubKey, valtype(vchSig.begin(), vchSig.end() - 1));
    }
    Pop();
    Pop();
    if (opcode == OP_CHECKSIGVERIFY)
        return fSuccess;
    // A signature that does not verify is not a script error here: false is pushed and the script
    // goes on, so it can react to the result.
    stack.push_back(fSuccess ? vchTrue : vchFalse);
    return true;
}

bool CScriptMachine::OpCheckMultiSig(opcodetype opcode)
{
    // Layout, top first: nKeys, keys, nSigs, signatures, and one more item
    // that is consumed as well. Counts are checked against the stack before
    // any index arithmetic, so a huge count cannot overflow it.
    int i = 1;
    // i grows into the number of items consumed. For 2 of 3 keys: i = 1 finds the key count, ikey
    // = 2, i = 5 finds the signature count, isig = 6, and i ends at 8, which is two counts, three
    // keys, two signatures and the extra item.
    if (!Has(i))
        return false;
    int nKeysCount = CBigNum(Top(-i)).getint();
    if (nKeysCount < 0 || static_cast<size_t>(nKeysCount) > stack.size())
        return false;
    int ikey = ++i;
    i += nKeysCount;
    if (!Has(i))
        return false;
    int nSigsCount = CBigNum(Top(-i)).getint();
    // More signatures than keys can never succeed, and here that fails the script instead of
    // pushing false.
    if (nSigsCount < 0 || nSigsCount > nKeysCount)
        return false;
    int isig = ++i;
    i += nSigsCount;
    if (!Has(i))
        return false;

    // The signatures in stack order, top first, for the signed code.
    std::vector<valtype> vSigs;
    vSigs.reserve(nSigsCount);
    for (int k = 0; k < nSigsCount; k++)
        vSigs.push_back(Top(-isig - k));
    // Built when the first pair that could verify comes up, then shared by the others, because all
    // signatures of the operation are stripped from the code together.
    std::optional<CSignedCode> code;
    // With that hash fixed, a signature (its type byte included) and a key
    // decide the verdict: a pair tried before is not verified again, or one
    // signature against hundreds of copies of a one-byte key would cost
    // hundreds of verifications for two bytes of script each.
    // The stack does not change while the keys are tried, so the pairs are
    // held as pointers into it and compared by what they point at.
    typedef std::pair<const valtype*, const valtype*> SigKeyPair;
    auto PairLess = [](const SigKeyPair& a, const SigKeyPair& b) {
        return *a.first != *b.first ? *a.first < *b.first : *a.second < *b.second;
    };
    std::map<SigKeyPair, bool, decltype(PairLess)> mapTried(PairLess);

    bool fSuccess = true;
    // Signatures and keys are walked from the top down, and a key is used up by each try, matched
    // or not. So signatures must stand in the same order as their keys. With keys K1 K2 K3 and
    // signatures S1 S3, S3 matches K3, S1 fails on K2 and matches K1.
    while (fSuccess && nSigsCount > 0) {
        const valtype& vchSig = Top(-isig);
        bool fMatch = false;
        if (CanVerify(vchSig, Top(-ikey), nHashType)) {
            if (!code)
                code.emplace(SignedCode(vSigs.data(), vSigs.size()));
            const SigKeyPair pairTried(&vchSig, &Top(-ikey));
            auto itTried = mapTried.find(pairTried);
            if (itTried != mapTried.end()) {
                fMatch = itTried->second;
            } else {
                // The hash a signature covers depends on its hash type, not
                // on the key it is tried against.
                const uint256 hash = memo.Get(*code, txTo, nIn, vchSig.back());
                fMatch = CountedVerify(hash, Top(-ikey), valtype(vchSig.begin(), vchSig.end() - 1));
                mapTried.emplace(pairTried, fMatch);
            }
        }
        if (fMatch) {
            isig++;
            nSigsCount--;
        }
        ikey++;
        nKeysCount--;
        // With fewer keys left than signatures the rest cannot all match, so trying stops. With 2
        // of 3 keys that is after the second failed key.
        if (nSigsCount > nKeysCount)
            fSuccess = false;
    }

    // Runs i times, whatever the verdict, and removes everything counted above, including the
    // extra item.
    while (i-- > 0)
        Pop();
    if (opcode == OP_CHECKMULTISIGVERIFY)
        return fSuccess;
    stack.push_back(fSuccess ? vchTrue : vchFalse);
    return true;
}

} // namespace

// The constants are given as plain numbers, the rest by name. Pushes whose opcode is itself the
// length have no case and would come out as unknown; ToString prints their data instead and does
// not ask for them.
const char* GetOpName(opcodetype opcode)
{
    switch (opcode) {
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";
    case OP_SINGLEBYTE_END: return "OP_SINGLEBYTE_END";
    case OP_DOUBLEBYTE_BEGIN: return "OP_DOUBLEBYTE_BEGIN";
    case OP_PUBKEY: return "OP_PUBKEY";
    case OP_PUBKEYHASH: return "OP_PUBKEYHASH";
    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    default: return "UNKNOWN_OPCODE";
    }
}

bool CastToBool(const valtype& vch)
{
    // Zero in any length, including the negative zero (sign bit alone in the
    // last byte).
    for (size_t i = 0; i < vch.size(); i++) {
        // The first nonzero byte decides. Bytes 00 80 are a negative zero and false, whereas 80 00
        // is true because the 80 is not in the last byte.
        if (vch[i] != 0)
            return !(i == vch.size() - 1 && vch[i] == 0x80);
    }
    return false;
}

//
// CScript
//

CScript& CScript::push_int64(int64 n)
{
    // Small values take one opcode: 5 becomes OP_5, -1 the opcode two below OP_1. Others are
    // pushed as number bytes, so 17 becomes a one-byte push of 0x11.
    if (n == -1 || (n >= 1 && n <= 16))
        push_back(static_cast<unsigned char>(n + (OP_1 - 1)));
    else if (n == 0)
        push_back(OP_0);
    else
        *this << CBigNum(static_cast<long long>(n)).getvch();
    return *this;
}

CScript& CScript::operator<<(opcodetype opcode)
{
    // Opcodes from OP_SINGLEBYTE_END up take two bytes, high byte first. DecodeOp relies on that:
    // a first byte in this range tells it that another follows.
    if (opcode < OP_SINGLEBYTE_END) {
        push_back(static_cast<unsigned char>(opcode));
    } else {
        push_back(static_cast<unsigned char>(opcode >> 8));
        push_back(static_cast<unsigned char>(opcode & 0xff));
    }
    return *this;
}

CScript& CScript::operator<<(const valtype& b)
{
    size_t nSize = b.size();
    // Lengths below OP_PUSHDATA1 are their own opcode, so empty data becomes the single byte 0,
    // which is OP_0. Longer data gets the shortest of the three length prefixes, low byte first:
    // 300 bytes are announced as 2C 01.
    if (nSize < OP_PUSHDATA1) {
        push_back(static_cast<unsigned char>(nSize));
    } else if (nSize <= 0xff) {
        push_back(OP_PUSHDATA1);
        push_back(static_cast<unsigned char>(nSize));
    } else if (nSize <= 0xffff) {
        push_back(OP_PUSHDATA2);
        push_back(static_cast<unsigned char>(nSize));
        push_back(static_cast<unsigned char>(nSize >> 8));
    } else {
        push_back(OP_PUSHDATA4);
        for (int i = 0; i < 4; i++)
            push_back(static_cast<unsigned char>(nSize >> (8 * i)));
    }
    insert(end(), b.begin(), b.end());
    return *this;
}

CScript& CScript::operator<<(const uint160& b)
{
    return *this << valtype(b.begin(), b.end());
}

CScript& CScript::operator<<(const uint256& b)
{
    return *this << valtype(b.begin(), b.end());
}

// Reads one operation and moves pc behind it. On failure the opcode is OP_INVALIDOPCODE, the data
// is empty and pc may stand inside the operation, so a caller that needs the start must keep its
// own copy. Being at the end is a failure too.
bool CScript::DecodeOp(const_iterator& pc, opcodetype& opcodeRet, valtype* pvchRet) const
{
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet)
        pvchRet->clear();
    if (pc >= end())
        return false;

    unsigned int opcode = *pc++;
    if (opcode >= OP_SINGLEBYTE_END) {
        if (pc >= end())
            return false;
        opcode = (opcode << 8) | *pc++;
    }

    if (opcode <= OP_PUSHDATA4) {
        size_t nSize = 0;
        // Zero length bytes means that the opcode itself is the data length, which covers OP_0 as
        // an empty push.
        size_t nLengthBytes = opcode == OP_PUSHDATA1 ? 1 : opcode == OP_PUSHDATA2 ? 2 : opcode == OP_PUSHDATA4 ? 4 : 0;
        if (nLengthBytes == 0) {
            nSize = opcode;
        } else {
            if (static_cast<size_t>(end() - pc) < nLengthBytes)
                return false;
            for (size_t i = 0; i < nLengthBytes; i++)
                nSize |= static_cast<size_t>(*pc++) << (8 * i);
        }
        // Compares the bytes left with the size instead of adding the size to pc, since a declared
        // length may point far past the end of the script.
        if (static_cast<size_t>(end() - pc) < nSize)
            return false;
        if (pvchRet)
            pvchRet->assign(pc, pc + nSize);
        pc += nSize;
    }

    opcodeRet = static_cast<opcodetype>(opcode);
    return true;
}

bool CScript::GetOp(const_iterator& pc, opcodetype& opcodeRet, valtype& vchRet) const
{
    return DecodeOp(pc, opcodeRet, &vchRet);
}

bool CScript::GetOp(const_iterator& pc, opcodetype& opcodeRet) const
{
    return DecodeOp(pc, opcodeRet, nullptr);
}

// One set of counters for the whole process. They are raised with relaxed atomics: they only count
// and order nothing else.
CScriptCosts& ScriptCosts()
{
    static CScriptCosts costs;
    return costs;
}

int CScript::FindAndDelete(const CScript& b)
{
    // An empty pattern would match everywhere without moving on, and the inner loop would not end.
    if (b.empty())
        return 0;
    ScriptCosts().nCodeScans.fetch_add(1, std::memory_order_relaxed);
    // One pass. What stays is copied once, in runs between matches, and only
    // when something matched: erasing in place would move the whole tail
    // once per match, quadratic in the script's size.
    int nFound = 0;
    CScript scriptKept;
    const_iterator pc = begin();
    const_iterator pcRun = begin();
    while (true) {
        const_iterator pcMatch = pc;
        // Matches are sought at operation boundaries, so equal bytes inside pushed data stay. In A
        // B B C with pattern B, both are skipped in this loop, the run A is copied, pcRun moves to
        // C, and the result is 2.
        while (static_cast<size_t>(end() - pc) >= b.size() && std::equal(b.begin(), b.end(), pc)) {
            pc += b.size();
            ++nFound;
        }
        if (pc != pcMatch) {
            if (scriptKept.empty())
                scriptKept.reserve(size());
            scriptKept.insert(scriptKept.end(), pcRun, pcMatch);
            pcRun = pc;
        }
        // A failed decode ends the scan; the tail stays as it is.
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            break;
    }
    // Without a match the script keeps its own buffer, so iterators into it remain valid; after a
    // match the swap replaces the contents.
    if (nFound == 0)
        return 0;
    scriptKept.insert(scriptKept.end(), pcRun, cend());
    swap(scriptKept);
    return nFound;
}

// An upper bound on signature verifications rather than a fixed charge. A multisig check uses up
// one key per try, so its key count limits the work.
unsigned int CScript::GetSigOpBound() const
{
    unsigned int n = 0;
    opcodetype opcodeLast = OP_INVALIDOPCODE;
    const_iterator pc = begin();
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // A constant right before the operation is the key count: OP_3 adds 3 and OP_0
            // nothing. With anything else in front the count is not known here, so the largest
            // number of items the stack can hold is charged.
            if (opcodeLast >= OP_1 && opcodeLast <= OP_16)
                n += static_cast<unsigned int>(opcodeLast) - static_cast<unsigned int>(OP_1) + 1;
            else if (opcodeLast != OP_0)
                n += MAX_STACK_ITEMS;
        }
        opcodeLast = opcode;
    }
    return n;
}

// The flat count: 1 for a single check and 20 for a multisig check, whatever its key count. One of
// each gives 21. Counting stops at the first byte that does not decode.
int CScript::GetSigOpCount() const
{
    int n = 0;
    const_iterator pc = begin();
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY)
            n++;
        else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY)
            n += 20;
    }
    return n;
}

std::string CScript::ToString() const
{
    std::string str;
    opcodetype opcode;
    valtype vch;
    const_iterator pc = begin();
    while (pc < end()) {
        if (!str.empty())
            str += " ";
        if (!GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        if (opcode <= OP_PUSHDATA4) {
            // Data of up to 4 bytes is shown as a decimal number, longer data as hex with the last
            // byte first: bytes 01 02 03 04 05 print as 0x0504030201.
            if (vch.size() <= 4) {
                str += strprintf("%d", CBigNum(vch).getint());
            } else {
                str += "0x";
                for (auto it = vch.rbegin(); it != vch.rend(); ++it)
                    str += strprintf("%02X", *it);
            }
        } else {
            str += GetOpName(opcode);
        }
    }
    return str;
}

//
// Evaluation and signatures
//

bool EvalScript(const CScript& script, const CTransaction& txTo, unsigned int nIn, int nHashType,
                std::vector<valtype>* pvStackRet)
{
    // Cleared first, so a script that fails leaves the caller an empty stack. One that runs to its
    // end hands over its stack even if the verdict is false.
    if (pvStackRet)
        pvStackRet->clear();
    CSigHashMemo memo;
    CScriptMachine machine(script, txTo, nIn, nHashType, memo);
    if (!machine.RunAll())
        return false;
    if (pvStackRet)
        *pvStackRet = machine.Stack();
    return machine.StackIsTrue();
}

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  int nHashType)
{
    // One memo serves both scripts, which is sound because they check the same input of the same
    // transaction.
    CSigHashMemo memo;
    CScriptMachine unlock(scriptSig, txTo, nIn, nHashType, memo);
    // RunAll also returns true when an OP_VERIFY cut the script short, so that case is asked for
    // separately; otherwise the locking script would start on the stack of an unfinished one.
    if (!unlock.RunAll() || unlock.VerifyFailed())
        return false;
    // Only the main stack passes over. The alternate stack, open conditionals, operation count and
    // code separator position start afresh, so the unlocking script affects the locking one
    // through its results alone.
    CScriptMachine lock(scriptPubKey, txTo, nIn, nHashType, memo, std::move(unlock.Stack()));
    return lock.RunAll() && lock.StackIsTrue();
}

uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    return SignatureHashOfCode(scriptCode, scriptCode.begin(), txTo, nIn, nHashType);
}

namespace {

// The stretches of script from pcBegin that FindAndDelete of the one-byte
// OP_CODESEPARATOR would keep: every operation but the separators found at
// operation boundaries, and the rest from the first byte that does not
// decode, unchanged.
std::vector<std::pair<CScript::const_iterator, CScript::const_iterator>> KeptWithoutSeparators(
    const CScript& script, CScript::const_iterator pcBegin)
{
    ScriptCosts().nCodeScans.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::pair<CScript::const_iterator, CScript::const_iterator>> vRuns;
    CScript::const_iterator pc = pcBegin;
    CScript::const_iterator pcRun = pcBegin;
    while (true) {
        CScript::const_iterator pcMatch = pc;
        // Separators are dropped only where an operation starts; the same byte within pushed data
        // is passed over by GetOp. For A SEP SEP B the runs are A and B.
        while (pc < script.end() && *pc == OP_CODESEPARATOR)
            ++pc;
        if (pc != pcMatch) {
            // Empty runs are left out, which the writer depends on when it takes the address of a
            // run's first byte.
            if (pcMatch != pcRun)
                vRuns.emplace_back(pcRun, pcMatch);
            pcRun = pc;
        }
        opcodetype opcode;
        if (!script.GetOp(pc, opcode))
            break;
    }
    if (pcRun != script.end())
        vRuns.emplace_back(pcRun, script.end());
    return vRuns;
}

} // namespace

uint256 SignatureHashOfCode(const CScript& script, CScript::const_iterator pcBegin, const CTransaction& txTo,
                            unsigned int nIn, int nHashType)
{
    ScriptCosts().nSignatureHashes.fetch_add(1, std::memory_order_relaxed);
    if (nIn >= txTo.vin.size()) {
        error("SignatureHash() : nIn=%d out of range", nIn);
        return 1;
    }
    // Masks out the ANYONE_CAN_PAY flag and leaves the part that chooses the outputs: 0x81 gives
    // 1.
    const int nBaseType = nHashType & 0x1f;
    if (nBaseType == HASHTYPE_SINGLE && nIn >= txTo.vout.size()) {
        error("SignatureHash() : nOut=%d out of range", nIn);
        return 1;
    }
    const auto vCodeRuns = KeptWithoutSeparators(script, pcBegin);
    // The length has to be known before the code is written, since its size prefix precedes it in
    // the stream.
    size_t nCodeBytes = 0;
    for (const auto& run : vCodeRuns)
        nCodeBytes += run.second - run.first;

    // The encoding of the transaction as the hash type shapes it, written
    // straight into the hash: copying a large transaction (every unlocking
    // script of every input) or a long code for each signature would cost
    // more than the hash itself. Inputs other than nIn sign with an empty
    // script, input nIn with the code; with NONE or SINGLE the others'
    // sequence numbers are not covered (0); SINGLE covers the outputs up to
    // nIn, those before it as null outputs; with ANYONE_CAN_PAY only input
    // nIn is covered.
    const bool fAnyoneCanPay = (nHashType & HASHTYPE_ANYONE_CAN_PAY) != 0;
    const bool fOtherSequencesZero = nBaseType == HASHTYPE_NONE || nBaseType == HASHTYPE_SINGLE;
    CHashWriter ss(SERIAL_HASH, VERSION);
    ss << txTo.nVersion;
    WriteCompactSize(ss, fAnyoneCanPay ? 1 : txTo.vin.size());
    for (unsigned int i = 0; i < txTo.vin.size(); i++) {
        if (fAnyoneCanPay && i != nIn)
            continue;
        const CTxIn& txin = txTo.vin[i];
        ss << txin.prevout;
        if (i == nIn) {
            WriteCompactSize(ss, nCodeBytes);
            for (const auto& run : vCodeRuns)
                ss.write(reinterpret_cast<const char*>(&*run.first), run.second - run.first);
        } else {
            WriteCompactSize(ss, 0);
        }
        ss << ((i != nIn && fOtherSequencesZero) ? 0u : txin.nSequence);
    }
    if (nBaseType == HASHTYPE_NONE) {
        WriteCompactSize(ss, 0);
    } else if (nBaseType == HASHTYPE_SINGLE) {
        // For nIn = 2 the count is 3: two null outputs, then the real output 2. Outputs after it
        // are not covered and may change.
        WriteCompactSize(ss, nIn + 1);
        const CTxOut txoutNull;
        for (unsigned int i = 0; i < nIn; i++)
            ss << txoutNull;
        ss << txTo.vout[nIn];
    } else {
        ss << txTo.vout;
    }
    // The full hash type goes in, flag included, as four bytes, so signatures of different types
    // over the same transaction cover different hashes.
    ss << txTo.nLockTime << static_cast<int32_t>(nHashType);
    ScriptCosts().nSignatureHashBytes.fetch_add(ss.Size(), std::memory_order_relaxed);
    return ss.GetHash();
}

// For an unsigned transaction of 200 bytes and 25 bytes of code the bound is 237.
uint64 SigHashBytesBound(uint64 nUnsignedTxBytes, uint64 nCodeBytes)
{
    // The code replaces the input's one-byte empty script with a length
    // prefix of up to 9 bytes: 8 more than the unsigned transaction, plus
    // the code and the 4-byte hash type.
    return nUnsignedTxBytes + nCodeBytes + 12;
}

// The key holds the hash type and the code, but not the transaction or the input. A memo may
// therefore serve just one input of one transaction, and the scripts seen in place must stay alive
// and unchanged while it is used.
uint256 CSigHashMemo::Get(const CSignedCode& code, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // Code seen in place is known by its script and starting offset (tagged
    // so that no content hash can take its place); a copy by its content.
    uint256 id;
    if (code.IsCopy()) {
        SHA256(code.Script().data(), code.Script().size(), id.begin());
    } else {
        const uintptr_t nScript = reinterpret_cast<uintptr_t>(&code.Script());
        const uint64 nOffset = static_cast<uint64>(code.Begin() - code.Script().begin());
        // Address in the first 8 bytes, offset in the next 8, tag in the last one. The rest is
        // zeroed first, since stray bytes would make equal keys differ.
        id = 0;
        memcpy(id.begin(), &nScript, sizeof(nScript));
        memcpy(id.begin() + 8, &nOffset, sizeof(nOffset));
        id.begin()[31] = 0x01;
    }
    auto key = std::make_pair(nHashType, id);
    auto it = mapHashes.find(key);
    if (it == mapHashes.end())
        it = mapHashes.emplace(key, SignatureHashOfCode(code.Script(), code.Begin(), txTo, nIn, nHashType)).first;
    return it->second;
}

// Checks one signature outside the interpreter. The signature is taken by value because its type
// byte is cut off here. The code is used as given: signature pushes in it are not removed, unlike
// in SignedCode.
bool CheckSig(valtype vchSig, const valtype& vchPubKey, const CScript& scriptCode, const CTransaction& txTo,
              unsigned int nIn, int nHashType)
{
    if (vchSig.empty() || !HasPubKeyEncoding(vchPubKey))
        return false;
    // Zero accepts the type the signature names; any other value must equal its last byte.
    if (nHashType == 0)
        nHashType = vchSig.back();
    else if (nHashType != vchSig.back())
        return false;
    vchSig.pop_back();
    return CountedVerify(SignatureHash(scriptCode, txTo, nIn, nHashType), vchPubKey, vchSig);
}

bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    if (nIn >= txTo.vin.size())
        return false;
    const CTxIn& txin = txTo.vin[nIn];
    // The index comes from the spending transaction, so it is checked before it is used to reach
    // into txFrom's outputs.
    if (txin.prevout.n >= txFrom.vout.size())
        return false;
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    // Makes sure txFrom really is the transaction the input refers to; the output at the same
    // index of another one would prove nothing.
    if (txin.prevout.hash != txFrom.GetHash())
        return false;
    return VerifyScript(txin.scriptSig, txout.scriptPubKey, txTo, nIn, nHashType);
}

// Matches the script against each template operation by operation. OP_PUBKEY and OP_PUBKEYHASH are
// placeholders that accept pushed data by size, and that data is returned; other opcodes must be
// equal. Without a match the result is empty.
bool Solver(const CScript& scriptPubKey, std::vector<std::pair<opcodetype, valtype>>& vSolutionRet)
{
    static const CScript vTemplates[] = {
        CScript() << OP_PUBKEY << OP_CHECKSIG,
        CScript() << OP_DUP << OP_HASH160 << OP_PUBKEYHASH << OP_EQUALVERIFY << OP_CHECKSIG,
    };

    for (const CScript& scriptTemplate : vTemplates) {
        // Drops what a previous template may have collected before it failed.
        vSolutionRet.clear();
        CScript::const_iterator pc1 = scriptPubKey.begin();
        CScript::const_iterator pc2 = scriptTemplate.begin();
        while (true) {
            // Both must reach their ends together; a decoding failure is not
            // an end.
            if (pc1 == scriptPubKey.end() && pc2 == scriptTemplate.end()) {
                std::reverse(vSolutionRet.begin(), vSolutionRet.end());
                return true;
            }
            opcodetype opcode1, opcode2;
            valtype vch1, vch2;
            if (!scriptPubKey.GetOp(pc1, opcode1, vch1) || !scriptTemplate.GetOp(pc2, opcode2, vch2))
                break;
            if (opcode2 == OP_PUBKEY) {
                // A key must be longer than 32 bytes and a key hash exactly 20. An operation that
                // pushes nothing leaves vch1 empty and is refused by the same tests.
                if (vch1.size() <= sizeof(uint256))
                    break;
                vSolutionRet.emplace_back(opcode2, vch1);
            } else if (opcode2 == OP_PUBKEYHASH) {
                if (vch1.size() != sizeof(uint160))
                    break;
                vSolutionRet.emplace_back(opcode2, vch1);
            } else if (opcode1 != opcode2) {
                break;
            }
        }
    }
    vSolutionRet.clear();
    return false;
}

// Succeeds only for the template with a key hash. A script that carries the key itself matches
// Solver but returns false here, with the result left at zero.
bool ExtractHash160(const CScript& scriptPubKey, uint160& hash160Ret)
{
    hash160Ret = 0;
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    if (!Solver(scriptPubKey, vSolution))
        return false;
    for (const auto& item : vSolution) {
        if (item.first == OP_PUBKEYHASH) {
            hash160Ret = uint160(item.second);
            return true;
        }
    }
    return false;
}
