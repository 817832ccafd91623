// Built-in self-tests run with /selftest=NAME instead of the node: the wallet
// tests against a throw-away data directory, the block-size rule, and the
// peer message loop. Each check prints one line naming what it checks.
#pragma once

#include <string>
#include <vector>

class CBlock;

// Runs the named self-test and returns the process exit code: 0 when every
// check passed, else 1 (also for an unknown name).
int RunSelfTest(const std::string& strName);

// Prints "  ok   TEXT" or "  FAIL TEXT" and returns fCondition.
bool Check(bool fCondition, const char* pszText);

// Creates a new directory under the system's temporary directory (first
// free name of 100 tries) into strPath; false when none could be made.
bool MakeTempDir(std::string& strPath);

// A block whose transactions (after the coinbase) take about nBytes bytes.
CBlock MakeSizedConsensusBlock(size_t nBytes);

// Whether wallet.dat holds a "key" record for vchPubKey.
bool WalletHasPrivateKey(const std::vector<unsigned char>& vchPubKey);
