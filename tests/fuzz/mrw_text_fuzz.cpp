// libFuzzer target: arbitrary text as a .mrw name and as a descriptor looked
// up under a fixed key. Nothing may crash or throw; a name that parses must
// be a name (IsMrw) whose key gives a name that parses to the same key, and
// Base32 text that decodes must encode back to text that decodes the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <secp256k1.h>

#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

const secp256k1_context* Context()
{
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string str(reinterpret_cast<const char*>(data), size);

    unsigned char vchKey[32];
    if (ParseAddress(str, vchKey)) {
        unsigned char vchBack[32];
        if (!IsMrw(str) || !ParseAddress(Address(vchKey), vchBack) || memcmp(vchKey, vchBack, 32) != 0)
            abort();
    }

    std::vector<unsigned char> vch;
    if (Base32Decode(str, vch)) {
        std::vector<unsigned char> vchAgain;
        if (!Base32Decode(Base32Encode(vch.data(), vch.size()), vchAgain) || vchAgain != vch)
            abort();
    }

    // The key 0x00..0x1f; a descriptor the fuzzer writes will not carry a
    // valid signature, but every step before the check is reached.
    unsigned char vchExpected[32];
    for (int i = 0; i < 32; i++)
        vchExpected[i] = static_cast<unsigned char>(i);
    Descriptor out;
    if (VerifyDescriptor(Context(), str, vchExpected, out))
        abort();
    return 0;
}
