// .mrw names: a node's anonymous name is its 32-byte identity key (a BIP-340
// x-only secp256k1 public key) and a two-byte checksum, in lower-case Base32
// without padding, followed by ".mrw":
//
//   name  = Base32(key[32] || checksum[2]) ".mrw"      55 + 4 = 59 characters
//   checksum = first 2 bytes of SHA-256(".mrw-checksum-v1" || key)
//
// The checksum only catches typing mistakes; it proves nothing.
//
// Everything here is stateless and safe from any thread. Nothing logs or
// throws: a name that does not parse is a false result and the caller
// decides what to say.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The suffix every name ends with, dot included.
extern const char* const TLD;

static const size_t MRW_KEY_SIZE = 32;
static const size_t MRW_CHECKSUM_SIZE = 2;
static const size_t MRW_ADDRESS_BYTES = MRW_KEY_SIZE + MRW_CHECKSUM_SIZE;
// Base32 characters of the 34 address bytes.
static const size_t MRW_ADDRESS_BODY_CHARS = 55;

// Writes the two checksum bytes of the 32-byte key to pchOut.
void Checksum(const unsigned char* pchKey, unsigned char* pchOut);

// The 59-character name of the 32-byte key.
std::string Address(const unsigned char* pchKey);

// Reads a name as a user or a peer wrote it: normalised by ToLowerTrim, then
// it must end in ".mrw", its body must be Base32 of at least 34 bytes, and
// bytes 33 and 34 must be the checksum of the first 32. A longer body is
// accepted when its first 34 bytes are a valid address; the rest is ignored.
// True with the key written to pchKeyOut (32 bytes); on failure pchKeyOut is
// untouched.
bool ParseAddress(const std::string& str, unsigned char* pchKeyOut);

// Whether the normalised text ends in ".mrw"; neither the length nor the
// checksum is checked (a quick test of "is this meant as a .mrw name").
bool IsMrw(const std::string& str);

// The form every name is parsed and tested in: blanks (space, tab, CR, LF)
// cut from both ends, then trailing dots removed, then ASCII lower case.
std::string ToLowerTrim(const std::string& str);

// Base32 with the alphabet "abcdefghijklmnopqrstuvwxyz234567": the bytes
// read as one bit string, most significant bit first, five bits per
// character, the last group filled with zero bits; no padding. n bytes give
// ceil(8n/5) characters.
std::string Base32Encode(const unsigned char* pch, size_t n);

// Accepts the alphabet in either case and nothing else (no padding, no
// blanks). Every complete 8 bits give a byte; leftover bits at the end are
// dropped unchecked. True with vchOut replaced by the bytes; on failure
// vchOut is untouched. Every character is checked before anything is
// allocated, and the output is never longer than the text.
bool Base32Decode(const std::string& str, std::vector<unsigned char>& vchOut);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string HexEncode(const unsigned char* pch, size_t n);

// Reads n bytes from the first 2n characters of str (either case of the
// letters). Characters after the first 2n are not looked at: callers that
// need an exact length check it first. False when str is shorter than 2n or
// one of those characters is not a hex digit; pchOut is then untouched.
bool HexDecode(const std::string& str, unsigned char* pchOut, size_t n);
