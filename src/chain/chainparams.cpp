/*
 * Holds two fixed sets of chain constants and copies one of them into the global variables the
 * rest of the program reads. The globals start out with the main chain's values during static
 * initialization, and SelectChainParams overwrites them in place. Both paths derive the limit and
 * its compact form from a single shift count.
 */
#include "chain/chainparams.h"

#include <cstring>

namespace {

// Both tables below fill this by position, so a field added or moved here must change in each of
// them too.
struct ChainValues {
    unsigned int nLimitShift; // the limit is all ones shifted right by this
    const char* pszGenesisHash;
    const char* pszGenesisMerkleRoot;
    unsigned int nGenesisTime;
    unsigned int nGenesisNonce;
    unsigned char pchMessageStart[4];
    bool fRetargeting;
};

// The genesis values were produced once by the nonce search (see
// chainload.cpp) and are fixed from then on.
const ChainValues MAIN_CHAIN = {
    12,
    "5ecc7b9daf0905a46dcbcfeaf9c041369b182caca27edbdf5a0a83906b0006fa",
    "ffd938c31762efa384308c55d0fcc1690f534bb802ef61280cf307df732ca41e",
    1753315200,
    GENESIS_NONCE,
    {0xbf, 0x20, 0x5c, 0xfd},
    true,
};

const ChainValues TEST_CHAIN = {
    1,
    "6e4e96fb0b585d0e0f10636259dcea7a7a16d07e0e2e3f09f3895069c196f8b4",
    "ffd938c31762efa384308c55d0fcc1690f534bb802ef61280cf307df732ca41e",
    1753315201,
    3141,
    {0xd1, 0x7e, 0x57, 0xa2},
    false,
};

CBigNum Limit(const ChainValues& values)
{
    // All 256 bits set, shifted right by 12, leaves 244 set bits, which is 2^244 - 1; a shift of 1
    // leaves 2^255 - 1.
    return CBigNum(~uint256(0) >> values.nLimitShift);
}

} // namespace

CBigNum bnProofOfWorkLimit = Limit(MAIN_CHAIN);
uint256 hashGenesisBlock(MAIN_CHAIN.pszGenesisHash);
uint256 hashGenesisMerkleRoot(MAIN_CHAIN.pszGenesisMerkleRoot);
unsigned int nGenesisTime = MAIN_CHAIN.nGenesisTime;
// The compact form keeps only the leading digits, so the target it encodes is slightly below the
// full limit.
unsigned int nGenesisBits = Limit(MAIN_CHAIN).GetCompact();
unsigned int nGenesisNonce = MAIN_CHAIN.nGenesisNonce;
unsigned char pchMessageStart[4] = {MAIN_CHAIN.pchMessageStart[0], MAIN_CHAIN.pchMessageStart[1],
                                    MAIN_CHAIN.pchMessageStart[2], MAIN_CHAIN.pchMessageStart[3]};
bool fRetargeting = MAIN_CHAIN.fRetargeting;

void SelectChainParams(bool fRegTest)
{
    const ChainValues& values = fRegTest ? TEST_CHAIN : MAIN_CHAIN;
    bnProofOfWorkLimit = Limit(values);
    hashGenesisBlock = uint256(values.pszGenesisHash);
    hashGenesisMerkleRoot = uint256(values.pszGenesisMerkleRoot);
    nGenesisTime = values.nGenesisTime;
    // Reads the limit assigned above, so it must come after that assignment or it would encode the
    // previous chain's limit.
    nGenesisBits = bnProofOfWorkLimit.GetCompact();
    nGenesisNonce = values.nGenesisNonce;
    memcpy(pchMessageStart, values.pchMessageStart, sizeof(pchMessageStart));
    fRetargeting = values.fRetargeting;
}
