// The published (and locally computed) key-derivation vectors in tests/data,
// and conversions between their hex and text and the wiping containers the
// wallet's functions take.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "core/allocators.h"
#include "core/strencodings.h"

inline nlohmann::json ReadVectors(const std::string& strFile)
{
    return nlohmann::json::parse(ReadFileText(std::string(MARROWIN_TEST_DATA_DIR) + "/" + strFile));
}

inline SecureBytes SecureHex(const std::string& strHex)
{
    std::vector<unsigned char> vch = ParseHex(strHex);
    return SecureBytes(vch.begin(), vch.end());
}

inline SecureString Secure(const std::string& str)
{
    return SecureString(str.begin(), str.end());
}
