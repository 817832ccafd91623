// Recovery phrases (BIP39, English word list only): random entropy written
// as words with a checksum, and the 64-byte seed a phrase and passphrase
// stretch to.
//
// Pure functions: the only shared state is the word-to-index map, built once
// on first use (safe from any thread). Every function returns false with
// strReason set to a fixed English text on failure, and then clears its
// output. Entropy, phrases, passphrases and seeds stay in wiping containers
// and are never logged.
#pragma once

#include <cstddef>
#include <string>

#include "core/allocators.h"

// A phrase over nEntropyBytes (16, 20, 24, 28 or 32) fresh random bytes:
// 12, 15, 18, 21 or 24 words.
bool BIP39GenerateMnemonic(SecureString& strPhrase, std::string& strReason, size_t nEntropyBytes);

// The words for vchEntropy (16, 20, 24, 28 or 32 bytes): its bits followed by
// the first (bits / 32) bits of its SHA-256, cut into 11-bit word indexes,
// most significant bit first, joined by single spaces.
bool BIP39EntropyToMnemonic(const SecureBytes& vchEntropy, SecureString& strPhrase, std::string& strReason);

// Accepts a phrase typed by hand: ASCII letters are lower-cased, each run of
// white space becomes one space and white space at either end is dropped
// (no Unicode normalization; any other byte is kept and fails the word
// lookup). The result, in strNormalized, must be 12, 15, 18, 21 or 24 words
// of the list whose checksum bits match their entropy.
bool BIP39ValidateMnemonic(const SecureString& strPhrase, SecureString& strNormalized, std::string& strReason);

// The 64-byte seed: PBKDF2-HMAC-SHA512 over the normalized phrase, salted with
// "mnemonic" followed by strPassphrase exactly as given, 2048 iterations. A
// phrase that fails BIP39ValidateMnemonic fails here with the same reason.
bool BIP39MnemonicToSeed(const SecureString& strPhrase, const SecureString& strPassphrase, SecureBytes& vchSeed,
                         std::string& strReason);
