// libFuzzer target: VerifyEcdsa against the crypto library's verifier. The
// input picks a (public key, signature, hash) triple, mostly a valid one
// made from its bytes (a private key, a nonce and a hash; the key at
// infinity; a point found from an x coordinate), and then changes it the
// ways encodings go wrong: the other s, padding, long-form and wrong
// lengths, stray bytes, other key forms and tags, flipped bits. Any triple
// on which the two disagree aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/ecdsatest.h"
#include "core/ecdsa.h"
#include "core/strencodings.h"

namespace {

class CFuzzInput
{
public:
    CFuzzInput(const uint8_t* pDataIn, size_t nSizeIn) : pData(pDataIn), nSize(nSizeIn) {}

    // 0 once the input is used up.
    uint8_t Byte()
    {
        if (nSize == 0)
            return 0;
        nSize--;
        return *pData++;
    }

    Bytes Take(size_t n)
    {
        Bytes vch(n);
        for (unsigned char& ch : vch)
            ch = Byte();
        return vch;
    }

private:
    const uint8_t* pData;
    size_t nSize;
};

struct CTriple {
    Bytes vchPubKey;
    uint256 hash;
    Bytes vchR, vchS;
    Bytes vchSig; // set once encoded
};

uint256 HashFrom(const Bytes& vch32)
{
    uint256 hash;
    std::copy(vch32.begin(), vch32.end(), hash.begin());
    return hash;
}

CTriple FromTest(const CTestSignature& sig)
{
    return {sig.vchPubKey, sig.hash, sig.vchR, sig.vchS, {}};
}

// A triple from the input: mostly valid, sometimes raw bytes.
CTriple MakeTriple(CFuzzInput& in)
{
    uint8_t nMode = in.Byte() % 8;
    CTestSignature sig;
    if (nMode == 0) {
        CTriple t;
        t.vchPubKey = in.Take(in.Byte() % 70);
        t.vchSig = in.Take(in.Byte() % 80);
        t.hash = HashFrom(in.Take(32));
        return t;
    }
    Bytes vchQ = nMode == 1 ? Bytes(32, 0) : in.Take(32);
    Bytes vchK = in.Take(32), vchHash = in.Take(32);
    if (nMode == 2) {
        Bytes vchPoint = vchQ;
        vchPoint.insert(vchPoint.begin(), static_cast<unsigned char>(0x02 | (in.Byte() & 1)));
        if (ForgeForPoint(vchPoint, vchK, vchHash, sig))
            return FromTest(sig);
    }
    if (SignWithNonce(vchQ, vchK, HashFrom(vchHash), sig))
        return FromTest(sig);
    return {Bytes(vchQ.begin(), vchQ.begin() + in.Byte() % 33), HashFrom(vchHash), vchK, vchHash, {}};
}

// The key in another of its forms.
void ChangeKeyForm(CTriple& t, uint8_t nForm)
{
    if (t.vchPubKey.size() != 65 || t.vchPubKey[0] != 0x04)
        return;
    switch (nForm % 5) {
    case 1: t.vchPubKey = CompressedKey(t.vchPubKey); break;
    case 2: t.vchPubKey = CompressedKey(t.vchPubKey, false); break;
    case 3: t.vchPubKey = HybridKey(t.vchPubKey); break;
    case 4: t.vchPubKey = HybridKey(t.vchPubKey, false); break;
    }
}

// Edge values for r or s before encoding.
Bytes EdgeNumber(const Bytes& vch, uint8_t nWhich)
{
    Bytes vchN = GroupOrder();
    switch (nWhich % 8) {
    case 0: return NegateModOrder(vch);
    case 1: return Bytes(32, 0);
    case 2: vchN[31]--; return vchN;
    case 3: return vchN;
    case 4: return Bytes(32, 0xff);
    case 5: return Bytes(33, 0x01);
    case 6: return Bytes{0x01};
    default: return vch;
    }
}

// An INTEGER with a leading zero byte added, or with its length in long form.
Bytes OddInteger(const Bytes& vchNumber, uint8_t nHow)
{
    Bytes vch = DerInteger(vchNumber);
    switch (nHow % 4) {
    case 0:
        vch.insert(vch.begin() + 2, 0x00);
        vch[1]++;
        return vch;
    case 1:
        vch.insert(vch.begin() + 1, 0x81);
        return vch;
    case 2:
        // Without the zero that keeps the sign positive.
        if (vch.size() > 3 && vch[2] == 0x00) {
            vch.erase(vch.begin() + 2);
            vch[1]--;
        }
        return vch;
    default: return vch;
    }
}

void Encode(CTriple& t, CFuzzInput& in)
{
    if (!t.vchSig.empty() || t.vchR.empty())
        return;
    uint8_t nHow = in.Byte();
    Bytes vchR = nHow & 0x01 ? OddInteger(t.vchR, in.Byte()) : DerInteger(t.vchR);
    Bytes vchS = nHow & 0x02 ? OddInteger(t.vchS, in.Byte()) : DerInteger(t.vchS);
    Bytes vchBody = vchR;
    vchBody.insert(vchBody.end(), vchS.begin(), vchS.end());
    t.vchSig = {0x30};
    if (nHow & 0x04)
        t.vchSig.push_back(0x81);
    t.vchSig.push_back(static_cast<unsigned char>(vchBody.size()));
    t.vchSig.insert(t.vchSig.end(), vchBody.begin(), vchBody.end());
}

void MutateBytes(Bytes& vch, CFuzzInput& in)
{
    uint8_t nOp = in.Byte() % 6;
    size_t nPos = vch.empty() ? 0 : in.Byte() % vch.size();
    uint8_t chValue = in.Byte();
    switch (nOp) {
    case 0:
        if (!vch.empty())
            vch[nPos] ^= static_cast<unsigned char>(1 << (chValue % 8));
        break;
    case 1:
        vch.resize(nPos);
        break;
    case 2:
        vch.push_back(chValue);
        break;
    case 3:
        vch.insert(vch.begin() + nPos, chValue);
        break;
    case 4:
        if (!vch.empty())
            vch.erase(vch.begin() + nPos);
        break;
    default:
        if (!vch.empty())
            vch[nPos] = chValue;
        break;
    }
}

void Mutate(CTriple& t, CFuzzInput& in)
{
    uint8_t nOp = in.Byte() % 8;
    switch (nOp) {
    case 0: ChangeKeyForm(t, in.Byte()); break;
    case 1: t.vchR = EdgeNumber(t.vchR, in.Byte()); break;
    case 2: t.vchS = EdgeNumber(t.vchS, in.Byte()); break;
    case 3: Encode(t, in); MutateBytes(t.vchSig, in); break;
    case 4: MutateBytes(t.vchPubKey, in); break;
    case 5: t.hash.begin()[in.Byte() % 32] ^= static_cast<unsigned char>(1 << (in.Byte() % 8)); break;
    case 6: t.vchPubKey = in.Byte() & 1 ? Bytes{0x00} : Bytes{0x00, in.Byte()}; break;
    default: std::swap(t.vchR, t.vchS); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput in(pData, nSize);
    CTriple t = MakeTriple(in);
    ChangeKeyForm(t, in.Byte());
    int nMutations = in.Byte() % 5;
    for (int i = 0; i < nMutations; i++)
        Mutate(t, in);
    Encode(t, in);

    bool fReference = VerifyWithOpenSsl(t.hash, t.vchPubKey, t.vchSig);
    bool fOurs = VerifyEcdsa(t.hash, t.vchPubKey, t.vchSig);
    if (fReference != fOurs) {
        fprintf(stderr, "disagreement: OpenSSL %d, libsecp256k1 %d\nkey %s\nsig %s\nhash %s\n", fReference, fOurs,
                HexStr(t.vchPubKey).c_str(), HexStr(t.vchSig).c_str(), HexStr(t.hash.begin(), t.hash.end()).c_str());
        abort();
    }
    return 0;
}
