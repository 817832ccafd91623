// Base58 text and the coin address: Base58Check of the version byte 25, the
// 20-byte Hash160 of a 65-byte public key, and a 4-byte checksum (the first
// bytes of Hash of the 21 bytes before it).
#pragma once

#include <string>
#include <vector>

#include "core/uint256.h"

static const unsigned char ADDRESS_VERSION = 25;

// The empty input encodes as the empty string; each leading zero byte
// becomes a leading "1".
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58(const std::vector<unsigned char>& vch);

// Leading and trailing white space are allowed; any other character outside
// the alphabet fails the decode (vchRet is then cleared).
bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

// Base58 of the bytes followed by the first four bytes of their Hash.
std::string EncodeBase58Check(const std::vector<unsigned char>& vch);

std::string Hash160ToAddress(const uint160& hash160);
std::string PubKeyToAddress(const std::vector<unsigned char>& vchPubKey);

// True for a well-formed address of version 25. hash160Ret receives the key
// hash whenever the checksum holds and the decoded length is 25, even for
// another version byte.
bool AddressToHash160(const std::string& str, uint160& hash160Ret);
bool IsValidAddress(const std::string& str);
