/*
 * Turns entropy into words, words back into checked bits, and a checked phrase into a seed. Both
 * directions share one layout, entropy bits followed by checksum bits in a zeroed 33-byte buffer,
 * which ReadBits and WriteBits cut into 11-bit word indexes. BIP39MnemonicToSeed begins with
 * BIP39ValidateMnemonic, so a phrase typed with other capitals or spacing gives the same seed.
 * Outputs are cleared on entry and filled only on the way to success, and the local bit buffers
 * are wiped before returning.
 */
#include "wallet/mnemonic.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/cleanse.h"
#include "core/strencodings.h"
#include "wallet/bip39words.h"

namespace {

const size_t BITS_PER_WORD = 11;
// 24 words of 11 bits: 256 bits of entropy and 8 checksum bits.
const size_t MAX_PHRASE_BYTES = 33;
const int PBKDF2_ROUNDS = 2048;
const int SEED_BYTES = 64;

bool Fail(std::string& strReason, const char* pszReason)
{
    strReason = pszReason;
    return false;
}

bool IsEntropySize(size_t nBytes)
{
    return nBytes >= 16 && nBytes <= 32 && nBytes % 4 == 0;
}

// Three words are 33 bits, 32 of entropy and one of checksum, so only multiples of three fit whole
// 4-byte steps of entropy: 12 words for 16 bytes, 24 for 32.
bool IsWordCount(size_t nWords)
{
    return nWords >= 12 && nWords <= 24 && nWords % 3 == 0;
}

// The list position of a word, or -1. The keys point into the static word
// array, so the map owns no copies of the words.
int WordIndex(std::string_view word)
{
    static const std::unordered_map<std::string_view, int> mapIndex = [] {
        std::unordered_map<std::string_view, int> map;
        map.reserve(BIP39_WORD_COUNT);
        for (size_t i = 0; i < BIP39_WORD_COUNT; i++)
            map.emplace(BIP39_ENGLISH_WORDS[i], static_cast<int>(i));
        return map;
    }();
    auto it = mapIndex.find(word);
    return it == mapIndex.end() ? -1 : it->second;
}

// The nBits bits from bit nPos of pch on, most significant bit first.
unsigned ReadBits(const unsigned char* pch, size_t nPos, size_t nBits)
{
    unsigned nValue = 0;
    // Bit i lies in byte i / 8, counted from the top. The second word (nPos 11) starts at byte 1
    // with shift 4 and ends with bit 21, in byte 2 with shift 2.
    for (size_t i = nPos; i < nPos + nBits; i++)
        nValue = (nValue << 1) | ((pch[i / 8] >> (7 - i % 8)) & 1);
    return nValue;
}

// Ors the low nBits bits of nValue into pch from bit nPos on (pch starts zeroed).
void WriteBits(unsigned char* pch, size_t nPos, unsigned nValue, size_t nBits)
{
    for (size_t i = 0; i < nBits; i++) {
        size_t nBit = nPos + i;
        // Only one bits are written. Value 3 in 11 bits at position 0 sets bits 9 and 10, making
        // byte 1 0x60.
        if ((nValue >> (nBits - 1 - i)) & 1)
            pch[nBit / 8] |= static_cast<unsigned char>(0x80 >> (nBit % 8));
    }
}

bool Sha256(const unsigned char* pch, size_t nSize, unsigned char (&hash)[32])
{
    unsigned int nLen = 0;
    return EVP_Digest(pch, nSize, hash, &nLen, EVP_sha256(), nullptr) == 1 && nLen == sizeof(hash);
}

// Wipes a local string's whole buffer when it goes out of scope: a short
// string lives inside the object itself, where the wiping allocator never
// sees it.
class CWipeOnExit
{
public:
    explicit CWipeOnExit(SecureString& strIn) : str(strIn) {}
    // Covers the capacity, not just the size, so characters left behind by a longer earlier value
    // go too. The guard must be declared after its string: it is then destroyed first, while the
    // buffer still exists.
    ~CWipeOnExit() { memory_cleanse(str.data(), str.capacity()); }
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;

private:
    SecureString& str;
};

} // namespace

bool BIP39GenerateMnemonic(SecureString& strPhrase, std::string& strReason, size_t nEntropyBytes)
{
    strPhrase.clear();
    if (!IsEntropySize(nEntropyBytes))
        return Fail(strReason, "entropy must be 16, 20, 24, 28, or 32 bytes");
    SecureBytes vchEntropy(nEntropyBytes);
    if (RAND_bytes(vchEntropy.data(), static_cast<int>(vchEntropy.size())) != 1)
        return Fail(strReason, "RAND_bytes failed");
    return BIP39EntropyToMnemonic(vchEntropy, strPhrase, strReason);
}

bool BIP39EntropyToMnemonic(const SecureBytes& vchEntropy, SecureString& strPhrase, std::string& strReason)
{
    strPhrase.clear();
    const size_t nBytes = vchEntropy.size();
    if (!IsEntropySize(nBytes))
        return Fail(strReason, "entropy must be 128, 160, 192, 224, or 256 bits");

    // The entropy with its checksum bits after it: at most 8 of them, so the
    // first byte of the hash holds them all.
    unsigned char pchBits[MAX_PHRASE_BYTES] = {};
    unsigned char hash[32];
    memcpy(pchBits, vchEntropy.data(), nBytes);
    const bool fHashed = Sha256(pchBits, nBytes, hash);
    // The whole byte is stored, but only the bits that complete the last word are read: for 16
    // bytes, 12 words take 132 bits and so the top 4 of this byte.
    pchBits[nBytes] = hash[0];
    memory_cleanse(hash, sizeof(hash));
    if (!fHashed) {
        memory_cleanse(pchBits, sizeof(pchBits));
        return Fail(strReason, "SHA-256 failed");
    }

    // For 16 bytes this is (128 + 4) / 11 = 12 words, for 32 bytes (256 + 8) / 11 = 24.
    const size_t nWords = (nBytes * 8 + nBytes * 8 / 32) / BITS_PER_WORD;
    // The list's longest words have 8 letters, plus one for the space, so the phrase never
    // outgrows this buffer and leaves no partial copy in an old one.
    strPhrase.reserve(nWords * 9);
    for (size_t i = 0; i < nWords; i++) {
        if (i > 0)
            strPhrase += ' ';
        strPhrase += BIP39_ENGLISH_WORDS[ReadBits(pchBits, i * BITS_PER_WORD, BITS_PER_WORD)];
    }
    memory_cleanse(pchBits, sizeof(pchBits));
    return true;
}

bool BIP39ValidateMnemonic(const SecureString& strPhrase, SecureString& strNormalized, std::string& strReason)
{
    strNormalized.clear();

    SecureString str;
    CWipeOnExit wipe(str);
    // Normalizing never lengthens the text, so the appends below stay in this one buffer.
    str.reserve(strPhrase.size());
    bool fSpacePending = false;
    for (char c : strPhrase) {
        if (IsSpace(c)) {
            // A space is owed only once a word has begun, which drops leading white space; one
            // owed at the end is never written. "  Abandon   ABLE " becomes "abandon able".
            fSpacePending = !str.empty();
            continue;
        }
        if (fSpacePending)
            str += ' ';
        fSpacePending = false;
        str += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // Words are now parted by single spaces, so they number one more than the spaces; empty text
    // would otherwise count as one word.
    const size_t nWords = str.empty() ? 0 : std::count(str.begin(), str.end(), ' ') + 1;
    if (!IsWordCount(nWords))
        return Fail(strReason, "mnemonic must contain 12, 15, 18, 21, or 24 words");

    unsigned char pchBits[MAX_PHRASE_BYTES] = {};
    size_t nStart = 0;
    for (size_t i = 0; i < nWords; i++) {
        // After the last word find returns npos, which min turns into the end of the string.
        size_t nEnd = std::min(str.find(' ', nStart), str.size());
        int nIndex = WordIndex(std::string_view(str.data() + nStart, nEnd - nStart));
        if (nIndex < 0) {
            memory_cleanse(pchBits, sizeof(pchBits));
            return Fail(strReason, "mnemonic contains a word outside the BIP39 English list");
        }
        // The word count was checked before this loop, so at most 24 * 11 = 264 bits are written,
        // exactly the 33 bytes of pchBits.
        WriteBits(pchBits, i * BITS_PER_WORD, static_cast<unsigned>(nIndex), BITS_PER_WORD);
        nStart = nEnd + 1;
    }

    // Of every 33 bits, 32 are entropy and one is checksum.
    const size_t nChecksumBits = nWords * BITS_PER_WORD / 33;
    // For 12 words: 132 bits, 132 / 33 = 4 of checksum, and 128 / 8 = 16 bytes of entropy.
    const size_t nEntropyBytes = (nWords * BITS_PER_WORD - nChecksumBits) / 8;
    unsigned char hash[32];
    const bool fHashed = Sha256(pchBits, nEntropyBytes, hash);
    const bool fMatch = fHashed && ReadBits(hash, 0, nChecksumBits) == ReadBits(pchBits, nEntropyBytes * 8, nChecksumBits);
    memory_cleanse(hash, sizeof(hash));
    memory_cleanse(pchBits, sizeof(pchBits));
    if (!fHashed)
        return Fail(strReason, "SHA-256 failed");
    if (!fMatch)
        return Fail(strReason, "mnemonic checksum failed");

    // The caller gets the buffer itself, not another copy of the phrase; the guard then wipes what
    // str received in exchange.
    strNormalized.swap(str);
    return true;
}

bool BIP39MnemonicToSeed(const SecureString& strPhrase, const SecureString& strPassphrase, SecureBytes& vchSeed,
                         std::string& strReason)
{
    vchSeed.clear();
    SecureString strNormalized;
    CWipeOnExit wipeNormalized(strNormalized);
    if (!BIP39ValidateMnemonic(strPhrase, strNormalized, strReason))
        return false;

    SecureString strSalt("mnemonic");
    CWipeOnExit wipeSalt(strSalt);
    strSalt += strPassphrase;
    // OpenSSL takes the lengths as int, so a longer salt would not survive the cast. The phrase
    // needs no such test, having at most 24 list words.
    if (strSalt.size() > INT_MAX)
        return Fail(strReason, "PBKDF2-HMAC-SHA512 failed");

    // Derived into a separate buffer, so vchSeed stays empty if the derivation fails.
    SecureBytes vchOut(SEED_BYTES);
    if (PKCS5_PBKDF2_HMAC(strNormalized.data(), static_cast<int>(strNormalized.size()),
                          reinterpret_cast<const unsigned char*>(strSalt.data()), static_cast<int>(strSalt.size()),
                          PBKDF2_ROUNDS, EVP_sha512(), SEED_BYTES, vchOut.data()) != 1)
        return Fail(strReason, "PBKDF2-HMAC-SHA512 failed");
    vchSeed.swap(vchOut);
    return true;
}
