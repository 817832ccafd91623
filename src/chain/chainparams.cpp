#include "chain/chainparams.h"

#include <cstring>

namespace {

struct ChainValues {
    unsigned int nLimitShift; // the limit is all ones shifted right by this
    const char* pszGenesisHash;
    const char* pszGenesisMerkleRoot;
    unsigned int nGenesisTime;
    unsigned int nGenesisNonce;
    unsigned char pchMessageStart[4];
    bool fRetargeting;
};

const ChainValues MAIN_CHAIN = {
    12, "", "", 1753315200, 0, {0xbf, 0x20, 0x5c, 0xfd}, true,
};

const ChainValues TEST_CHAIN = {
    1, "", "", 1753315201, 0, {0xd1, 0x7e, 0x57, 0xa2}, false,
};

CBigNum Limit(const ChainValues& values)
{
    return CBigNum(~uint256(0) >> values.nLimitShift);
}

} // namespace

CBigNum bnProofOfWorkLimit = Limit(MAIN_CHAIN);
uint256 hashGenesisBlock(MAIN_CHAIN.pszGenesisHash);
uint256 hashGenesisMerkleRoot(MAIN_CHAIN.pszGenesisMerkleRoot);
unsigned int nGenesisTime = MAIN_CHAIN.nGenesisTime;
unsigned int nGenesisBits = Limit(MAIN_CHAIN).GetCompact();
unsigned int GENESIS_NONCE = MAIN_CHAIN.nGenesisNonce;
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
    nGenesisBits = bnProofOfWorkLimit.GetCompact();
    GENESIS_NONCE = values.nGenesisNonce;
    memcpy(pchMessageStart, values.pchMessageStart, sizeof(pchMessageStart));
    fRetargeting = values.fRetargeting;
}
