// The one-shot wallet commands that print their result and end the process:
// each returns the exit code. They run after the chain and the wallet are
// loaded, before the node starts, on the main thread. Results go to standard
// output, failures to standard error.
#pragma once

#include <string>

#include "core/allocators.h"

// Prints the next receiving address (drawn from the key pool). 0, or 1 when
// no key could be had.
int CmdNewAddress();

// Lists the first n addresses of the installed phrase (20 when n is 0 or
// less); nothing is stored. 0, or 1 without a seed or when a derivation
// fails.
int CmdShowDerived(int n);

// Pays AMOUNT to ADDRESS (strText "ADDRESS,AMOUNT", split at the last
// comma, both parts trimmed). 0 sent, 1 on any failure (said on standard
// error).
int CmdSendTo(const std::string& strText);

// Creates and installs a twelve-word recovery phrase and shows it once. 0,
// or 1 when nothing was changed (a seed is already there, or a step failed).
int CmdNewPhrase();

// Shows how much of the balance the recovery phrase covers. 0 when it
// covers everything (or there is nothing), 2 when wallet.dat is still needed.
int CmdRecoveryAudit();

// Restores the wallet from strWords (a phrase), deriving at least nDepth
// addresses. 0 restored (also with nothing found), 1 nothing was changed.
int CmdRestorePhrase(const SecureString& strWords, int nDepth);

// The restore's progress callback for the console.
void PrintRestoreProgress(void* pContext, int nDerived, int nFound);
