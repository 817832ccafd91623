// Attacks sent over the wire to a real node started on a copy of an
// attacker's chain (attackchain.h), each with an honest peer beside the
// attacker that keeps asking the node for blocks it has and times every
// answer, and the node's resident memory sampled throughout. The regression
// tests assert on the report; the attack benchmark prints it.
//
// Every run is bounded by its budget (plus a few seconds to connect and to
// wind down) whatever the node does, and talks to 127.0.0.0/8 only: the
// attacker from 127.0.0.2 (127.0.0.4 when it comes back under another
// address, 127.0.0.10 to 127.0.0.209 for the connections of a flood), the
// honest peer from 127.0.0.3.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/types.h"

class CAttackChain;

// A node under attack: where it listens, its process, its debug.log.
struct CAttackTarget {
    unsigned short nPort = 0;
    pid_t pid = -1;
    std::string strDebugLog;
};

// The arguments (after the program name) that start a node on the data
// directory strDataDir: the test chain, no window, listening on nPort, only
// the newest blocks re-checked at start, then vExtra.
std::vector<std::string> AttackNodeArgs(const std::string& strDataDir, unsigned short nPort,
                                        const std::vector<std::string>& vExtra = {});

// Waits until the node's message handler runs; false when the process ended
// or the time ran out first.
bool WaitNodeReady(const CAttackTarget& target, std::chrono::seconds timeout);

// A "Vm…" field of /proc/PID/status in kB (VmRSS, VmHWM); 0 when unknown.
size_t ProcessStatusKb(pid_t pid, const char* pszField);
// Whether the process exists and is not a zombie.
bool ProcessAlive(pid_t pid);

struct CAttackOptions {
    // The attack phase, from the first attacking byte to the end of the
    // run; the honest peer's requests still open then are cut short.
    std::chrono::seconds budget{45};
    // Within the budget: how long the invalid block's first sender may take
    // before the second address sends it.
    std::chrono::seconds firstSenderBudget{30};
    // Between two honest requests (each waits for its answer first).
    std::chrono::milliseconds honestInterval{200};
    // Flood: transactions (at most CAttackChain::FLOOD_OUTPUTS), bytes
    // each, and the fee of every other one.
    unsigned int nFloodTxs = 1100;
    size_t nFloodTxBytes = 100000;
    int64 nFloodLowFee = 10000;
    // How long the run without an attack watches.
    std::chrono::seconds quietTime{10};
};

struct CAttackReport {
    std::string strName;
    // Setup failures (a peer could not connect or handshake): nothing else
    // in the report means anything then.
    std::string strSetupError;

    // Answer time of every honest "getdata" in milliseconds; a request cut
    // short by the end of the run after more than a second counts with the
    // time it had waited (a lower bound) and in nHonestUnanswered.
    std::vector<double> vHonestMs;
    int nHonestUnanswered = 0;
    // The node closed the honest peer's connection, or sent it a frame that
    // broke the protocol.
    bool fHonestDropped = false;
    bool fHonestGarbled = false;

    // VmRSS before the attack, its highest sample during it, and VmHWM.
    size_t nStartRssKb = 0;
    size_t nPeakRssKb = 0;
    size_t nHwmKb = 0;
    bool fNodeAlive = false;
    double dAttackSeconds = 0;
    // The node had handled everything the attacker sent before the budget
    // ran out: a request sent last was answered, or the node closed the
    // attacker's connection.
    bool fAttackHandled = false;

    // Sighash attack: the child or its newer version was announced to the
    // honest peer.
    bool fAnnouncedToHonest = false;

    // Flood: payload bytes and transactions written, and the connections
    // the attacker needed (the node may close them).
    uint64 nBytesSent = 0;
    unsigned int nTxSent = 0;
    unsigned int nAttackerConnections = 0;

    // Invalid block: validations the node logged (a failed signature check
    // of the block's transaction; -1 in the other runs), those logged while
    // the first sender was still at it, whether the node closed the first
    // sender, and whether the block ever became the tip.
    int nValidations = -1;
    int nValidationsFirstSender = -1;
    bool fFirstSenderClosed = false;
    bool fBlockAccepted = false;

    double HonestPercentileMs(double dFraction) const;
    double HonestMaxMs() const;
    // One line with every figure, for test output and notes.
    std::string Describe() const;
};

// The honest peer alone: what the attacks are measured against.
CAttackReport RunNoAttack(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options);

// A child spending CAttackChain::SIGHASH_OUTPUTS sighash outputs (about 228
// kB, SIGHASH_NONE signatures), then its newer version with only input 0
// signed again, both as "tx" from one connection.
CAttackReport RunSigHashAttack(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options);

// options.nFloodTxs standard transactions of about options.nFloodTxBytes,
// zero fee and low fee by turns, as "tx" over several connections side by
// side; a connection the node closes is replaced by one from a new address.
CAttackReport RunPoolFlood(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options);

// CAttackChain::InvalidBlock() three times on one connection, then once
// from a second address.
CAttackReport RunInvalidBlockResend(const CAttackChain& chain, const CAttackTarget& target,
                                    const CAttackOptions& options);
