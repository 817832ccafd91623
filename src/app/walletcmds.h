// The one-shot wallet commands that print their result and end the process:
// each returns the exit code. They run after the chain and the wallet are
// loaded, before the node starts, on the main thread. Results go to standard
// output, failures to standard error.
#pragma once

#include <string>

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
