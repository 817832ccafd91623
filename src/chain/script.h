// The script language that locks and unlocks coins, and its interpreter.
//
// Every output carries a scriptPubKey; the input that spends it carries a
// scriptSig. Spending is valid when the scriptSig runs to its end without
// failing and the scriptPubKey, run on the stack it left, ends with a true
// value on top. The two run apart so that nothing in an unlocking script (a
// push that reaches past its end, an open conditional) can swallow or switch
// off the lock. This is consensus: every node must accept and refuse exactly
// the same scripts, so nothing here may change behaviour.
//
// The interpreter is pure and reentrant. The functions that need the wallet's
// keys (the signing Solver, IsMine, ExtractPubKey, SignSignature) live with
// the key store in src/wallet.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/serialize.h"
#include "core/types.h"
#include "core/uint256.h"

class CTransaction;

typedef std::vector<unsigned char> valtype;

// Largest value a push may carry.
static const size_t MAX_SCRIPT_ELEMENT_SIZE = 520;
// Most non-push operations one evaluation may count, executed or not.
static const int MAX_SCRIPT_OPS = 201;
// Most items on the main and alternate stacks together.
static const size_t MAX_STACK_ITEMS = 1000;

// Last byte of every signature.
enum {
    HASHTYPE_ALL = 1,
    HASHTYPE_NONE = 2,
    HASHTYPE_SINGLE = 3,
    HASHTYPE_ANYONE_CAN_PAY = 0x80,
};

enum opcodetype {
    // push value
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2, OP_3, OP_4, OP_5, OP_6, OP_7, OP_8, OP_9, OP_10, OP_11, OP_12, OP_13, OP_14, OP_15,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER,
    OP_IF,
    OP_NOTIF,
    OP_VERIF,
    OP_VERNOTIF,
    OP_ELSE,
    OP_ENDIF,
    OP_VERIFY,
    OP_RETURN = 0x6a,

    // stack ops
    OP_TOALTSTACK,
    OP_FROMALTSTACK,
    OP_2DROP,
    OP_2DUP,
    OP_3DUP,
    OP_2OVER,
    OP_2ROT,
    OP_2SWAP,
    OP_IFDUP,
    OP_DEPTH,
    OP_DROP,
    OP_DUP = 0x76,
    OP_NIP,
    OP_OVER,
    OP_PICK,
    OP_ROLL,
    OP_ROT,
    OP_SWAP,
    OP_TUCK,

    // splice ops
    OP_CAT = 0x7e,
    OP_SUBSTR,
    OP_LEFT,
    OP_RIGHT,
    OP_SIZE,

    // bit logic
    OP_INVERT,
    OP_AND,
    OP_OR,
    OP_XOR,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1,
    OP_RESERVED2,

    // numeric
    OP_1ADD,
    OP_1SUB,
    OP_2MUL,
    OP_2DIV,
    OP_NEGATE,
    OP_ABS,
    OP_NOT,
    OP_0NOTEQUAL,
    OP_ADD = 0x93,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_LSHIFT,
    OP_RSHIFT,
    OP_BOOLAND,
    OP_BOOLOR,
    OP_NUMEQUAL,
    OP_NUMEQUALVERIFY,
    OP_NUMNOTEQUAL,
    OP_LESSTHAN,
    OP_GREATERTHAN,
    OP_LESSTHANOREQUAL,
    OP_GREATERTHANOREQUAL,
    OP_MIN,
    OP_MAX,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160,
    OP_SHA1,
    OP_SHA256,
    OP_HASH160 = 0xa9,
    OP_HASH256,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // multi-byte opcodes
    OP_SINGLEBYTE_END = 0xf0,
    OP_DOUBLEBYTE_BEGIN = 0xf000,

    // template matching params, never executed
    OP_PUBKEY = 0xf001,
    OP_PUBKEYHASH = 0xf002,

    OP_INVALIDOPCODE = 0xffff,
};

// The opcode's name as scripts print it ("OP_DUP", "1", …; "UNKNOWN_OPCODE"
// for values that are not opcodes).
const char* GetOpName(opcodetype opcode);

// Truth of a stack value: its number is not zero (so empty, 00 and the
// negative zero 80 are false).
bool CastToBool(const valtype& vch);

class CScript : public std::vector<unsigned char>
{
public:
    CScript() = default;
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend) {}
    explicit CScript(opcodetype b) { operator<<(b); }
    explicit CScript(const valtype& b) { operator<<(b); }

    CScript& operator+=(const CScript& b)
    {
        insert(end(), b.begin(), b.end());
        return *this;
    }
    friend CScript operator+(const CScript& a, const CScript& b)
    {
        CScript ret = a;
        ret += b;
        return ret;
    }

    // Pushes a number: -1 and 1..16 as their opcodes, 0 as OP_0, anything
    // else as the bytes of its CBigNum encoding.
    CScript& push_int64(int64 n);

    CScript& operator<<(opcodetype opcode);
    // Pushes data with the shortest length prefix that fits.
    CScript& operator<<(const valtype& b);
    CScript& operator<<(const uint160& b);
    CScript& operator<<(const uint256& b);
    CScript& operator<<(const CScript& b) = delete;

private:
    // GetOp, copying the pushed data only when pvchRet is given.
    bool DecodeOp(const_iterator& pc, opcodetype& opcodeRet, valtype* pvchRet) const;

public:

    // Decodes the operation at pc and moves pc past it. False (opcodeRet =
    // OP_INVALIDOPCODE) when the script ends inside an opcode, a length or
    // the pushed data.
    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, valtype& vchRet) const;
    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const;

    // Removes every occurrence of b that starts at an operation boundary;
    // returns how many were removed.
    int FindAndDelete(const CScript& b);

    // OP_CHECKSIG(VERIFY) count 1, OP_CHECKMULTISIG(VERIFY) 20, up to the
    // first operation that does not decode.
    int GetSigOpCount() const;

    // An upper bound on the signature checks and signature hashes the
    // operations of this script can start when it runs: OP_CHECKSIG(VERIFY)
    // 1; OP_CHECKMULTISIG(VERIFY) its key count when the operation just
    // before it pushes that count as OP_0 or OP_1..OP_16 (the two run in the
    // same branch, so the count is what the check finds on top), else
    // MAX_STACK_ITEMS, which no key count can exceed. Stops at the first
    // operation that does not decode, as evaluation does.
    unsigned int GetSigOpBound() const;

    // Operations separated by blanks: pushes of at most 4 bytes as decimal
    // numbers, longer ones as 0x and their bytes last to first, other
    // opcodes by name.
    std::string ToString() const;

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, static_cast<const std::vector<unsigned char>&>(*this), nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        ::Unserialize(s, static_cast<std::vector<unsigned char>&>(*this), nType, nVersion);
    }
};

// Runs script against input nIn of txTo. nHashType 0 accepts whatever hash
// type each signature names; otherwise signatures must name that type. With
// pvStackRet the final stack is returned (also when the result is false).
// False for any failure: bad encoding, limits, disabled opcodes, a too-short
// stack, an unbalanced conditional, or a false/empty final stack.
bool EvalScript(const CScript& script, const CTransaction& txTo, unsigned int nIn, int nHashType,
                std::vector<valtype>* pvStackRet = nullptr);

// The hash a signature for input nIn of txTo commits to. The two range
// errors (nIn past the inputs; HASHTYPE_SINGLE with no output at nIn) log
// their text and return the number 1, which signs and verifies like any hash.
uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

// Bytes one signature hash of an input may hash at most: the transaction
// with every unlocking script empty (nUnsignedTxBytes, see UnsignedTxBytes),
// the signed code in the input's place with its longest length prefix, and
// the hash type. The code comes from the input's unlocking script or the
// locking script it spends: nCodeBytes is the longer of the two.
uint64 SigHashBytesBound(uint64 nUnsignedTxBytes, uint64 nCodeBytes);

// The code a signature covers: the rest of a script from a position, seen
// in place, or a copy when signature pushes had to be taken out of it. The
// script seen must outlive the object.
class CSignedCode
{
public:
    CSignedCode(const CScript& scriptIn, CScript::const_iterator pcBeginIn)
        : pscript(&scriptIn), pcBegin(pcBeginIn) {}
    explicit CSignedCode(CScript&& scriptCopyIn)
        : scriptCopy(std::move(scriptCopyIn)), pscript(&scriptCopy), pcBegin(scriptCopy.begin()), fCopy(true) {}
    // A moved copy keeps pointing at its own bytes.
    CSignedCode(CSignedCode&& other) noexcept
        : scriptCopy(std::move(other.scriptCopy)), pscript(other.fCopy ? &scriptCopy : other.pscript),
          pcBegin(other.fCopy ? scriptCopy.begin() : other.pcBegin), fCopy(other.fCopy) {}
    CSignedCode(const CSignedCode&) = delete;
    CSignedCode& operator=(const CSignedCode&) = delete;
    CSignedCode& operator=(CSignedCode&&) = delete;

    const CScript& Script() const { return *pscript; }
    CScript::const_iterator Begin() const { return pcBegin; }
    bool IsCopy() const { return fCopy; }

private:
    CScript scriptCopy;
    const CScript* pscript;
    CScript::const_iterator pcBegin;
    bool fCopy = false;
};

// SignatureHash of the code from pcBegin to the end of script, read in
// place: nothing of the code is copied.
uint256 SignatureHashOfCode(const CScript& script, CScript::const_iterator pcBegin, const CTransaction& txTo,
                            unsigned int nIn, int nHashType);

// The signature hashes one input's evaluation has computed, by code and
// hash type: a script that checks many signatures over the same code and
// type hashes the transaction once. Verdicts cannot change, since while one
// input is checked the hash depends on nothing else. Code seen in place is
// known by where it is; a copy by its SHA-256, so a long script repeated in
// many keys costs no memory.
class CSigHashMemo
{
public:
    uint256 Get(const CSignedCode& code, const CTransaction& txTo, unsigned int nIn, int nHashType);

private:
    std::map<std::pair<int, uint256>, uint256> mapHashes;
};

// Checks a signature (with its hash-type byte) by vchPubKey over scriptCode.
bool CheckSig(valtype vchSig, const valtype& vchPubKey, const CScript& scriptCode, const CTransaction& txTo,
              unsigned int nIn, int nHashType);

// The costly steps of evaluation, counted so that tests can hold hostile
// scripts to a bound by counting work instead of timing it. Process-wide,
// relaxed, from any thread.
struct CScriptCosts {
    std::atomic<uint64> nSignatureHashes{0}; // SignatureHash computations
    std::atomic<uint64> nSignatureHashBytes{0}; // bytes those computations hashed
    std::atomic<uint64> nSignatureChecks{0}; // verifications asked of the signature cache
    std::atomic<uint64> nCodeScans{0};       // passes over code removing signatures or separators
};
CScriptCosts& ScriptCosts();

// Whether scriptSig unlocks scriptPubKey for input nIn of txTo: scriptSig
// must decode completely, close its conditionals and pass every operation
// (an OP_VERIFY on false included); scriptPubKey then starts on its stack
// with an empty alternate stack and must end true. Each script has its own
// operation limit, and signatures cover scriptPubKey from its start or its
// last executed OP_CODESEPARATOR. A signature hash is computed once per
// script code and hash type for both scripts together (CSigHashMemo).
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  int nHashType);

// Whether input nIn of txTo validly spends the output of txFrom it names.
bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn, int nHashType = 0);

// Matches scriptPubKey against the standard forms (pay-to-public-key, then
// pay-to-key-hash); vSolutionRet gets the (OP_PUBKEY or OP_PUBKEYHASH, data)
// pairs in reverse order. False when it is neither.
bool Solver(const CScript& scriptPubKey, std::vector<std::pair<opcodetype, valtype>>& vSolutionRet);

// The key hash of a pay-to-key-hash output.
bool ExtractHash160(const CScript& scriptPubKey, uint160& hash160Ret);
