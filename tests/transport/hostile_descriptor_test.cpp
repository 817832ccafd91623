// Descriptors as a forger would try them: a document the signer never wrote
// must not verify.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <secp256k1.h>

#include "core/handle.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/schnorr.h"

namespace {

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// The digest runs the texts of enc and meeting_node together with nothing
// marking where one ends, so characters can be moved across that boundary
// without touching the signature. The forged document names another relay
// host ("27.0.0.1" instead of "127.0.0.1"), and its enc still starts with the
// real 64 hex digits, so a reader that decodes the first 32 bytes of enc sees
// the genuine channel key.
TEST(HostileDescriptor, MovingCharactersBetweenEncAndMeetingNodeIsRefused)
{
    SecpCtxPtr ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    ASSERT_TRUE(ctx);
    std::array<unsigned char, 32> secret, key;
    secret.fill(0x11);
    ASSERT_TRUE(SchnorrPublicKey(ctx.get(), secret.data(), key.data()));
    const std::string strEnc = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string strSigned = SignDescriptor(ctx.get(), secret.data(), strEnc, "127.0.0.1:8434", 1700000000);
    ASSERT_FALSE(strSigned.empty());

    nlohmann::json doc = nlohmann::json::parse(strSigned);
    doc["enc"] = strEnc + "1";
    doc["meeting_node"] = "27.0.0.1:8434";
    const std::string strForged = doc.dump();

    Descriptor out;
    EXPECT_FALSE(VerifyDescriptor(ctx.get(), strForged, key.data(), out))
        << "accepted a meeting node the signer never signed: " << out.meeting_node;

    // The other way: the tail of enc moved into the relay's name.
    doc["enc"] = strEnc.substr(0, 60);
    doc["meeting_node"] = strEnc.substr(60) + "127.0.0.1:8434";
    EXPECT_FALSE(VerifyDescriptor(ctx.get(), doc.dump(), key.data(), out));
}

} // namespace
