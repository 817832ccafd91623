// Test chains mined once per build. A build step (the chain_templates
// target, minetemplates.cpp) mines one chain whenever the code it links
// changes and saves it into the build tree at each height of
// TEMPLATE_HEIGHTS, every block paying one key kept beside it; a test copies
// the height it needs into its own data directory instead of mining it
// again. The templates are read only: tests running side by side share them.
#pragma once

#include <string>

#include "chain/consensus.h"
#include "common/chainfixture.h"
#include "wallet/wallettx.h"

// A chain deeper than the node's window for unrequested blocks (288), with
// room below its tip for forks.
static const int DEEP_TEMPLATE_HEIGHT = 292;
// Ascending. The spending tests' chain, on which the first reward is one
// block short of maturity, the wallet's, on which the first reward is one
// block short of counting, and the deep one.
static const int TEMPLATE_HEIGHTS[] = {REWARD_MATURITY_DEPTH - 1, WALLET_MATURITY_DEPTH - 1, DEEP_TEMPLATE_HEIGHT};

// The template of nHeight blocks: a data directory, and the file with the
// private key its blocks pay (outside the directory, so a copy carries only
// the chain).
std::string TemplateDataDir(int nHeight);
std::string TemplateKeyFile(int nHeight);
// Written last by the build step: the templates are complete.
std::string TemplatesDoneFile();

class TemplateChainTest : public ChainTest
{
protected:
    // Copies the template of nHeight blocks into the data directory, pays
    // blocks to its key from now on and loads the chain. A fatal failure
    // when the build has not made the template.
    void LoadTemplate(int nHeight);
    // What ExtendTo(nHeight) makes on a chain loaded at its genesis block,
    // from the highest template not above nHeight: the chain is replaced by
    // the template (its key paying from then on) and extended from there.
    void ExtendToFromTemplate(int nHeight);
};
