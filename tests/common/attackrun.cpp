#include "common/attackrun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/attackchain.h"
#include "common/eventually.h"
#include "common/wirepeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const ATTACKER_ADDRESS = "127.0.0.2";
const char* const HONEST_ADDRESS = "127.0.0.3";
const char* const SECOND_ADDRESS = "127.0.0.4";
// A node takes one message per connection and pass (a tenth of a second):
// a flood needs connections side by side to reach it at any speed. They
// come from 127.0.0.10 on, one address each.
const unsigned int FLOOD_STREAMS = 8;
const unsigned int FLOOD_FIRST_ADDRESS = 10;
// Enough for a node that closes a connection after every few refusals.
const unsigned int MAX_FLOOD_CONNECTIONS = 200;
const milliseconds CONNECT_TIMEOUT{5000};
const milliseconds HANDSHAKE_TIMEOUT{10000};
const milliseconds POLL_STEP{10};
const milliseconds RSS_SAMPLE_INTERVAL{50};
// Before the attack: the honest peer settles in and the start-up memory
// is read.
const milliseconds SETTLE_TIME{1000};
// An honest request cut short by the end of a run counts only when it had
// waited longer than this: one sent a moment before tells nothing.
const std::chrono::microseconds CUT_SHORT_COUNTS{1000000};
// After the attacker's last message was handled: announcements go out on
// the node's next pass, memory is freed or not.
const milliseconds ANNOUNCE_GRACE{1000};
const milliseconds FLOOD_AFTERMATH{2000};
const milliseconds VALIDATION_GRACE{500};
// What the node logs each time it finds the invalid block's bad signature,
// naming the transaction: one such line is one validation.
const char* const VALIDATION_FAILED = "VerifySignature failed";

milliseconds Left(Clock::time_point tEnd)
{
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(tEnd - Clock::now()));
}

void SleepUntil(Clock::time_point tUntil)
{
    while (Clock::now() < tUntil)
        std::this_thread::sleep_for(std::min<Clock::duration>(POLL_STEP, tUntil - Clock::now()));
}

std::string ReadFileFrom(const std::string& strPath, size_t nFrom)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return "";
    file.seekg(static_cast<std::streamoff>(nFrom));
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

size_t FileSize(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary | std::ios::ate);
    return file ? static_cast<size_t>(file.tellg()) : 0;
}

// Lines of the log after nFrom that hold every one of vNeedles.
int CountLines(const std::string& strPath, size_t nFrom, const std::vector<std::string>& vNeedles)
{
    std::istringstream ss(ReadFileFrom(strPath, nFrom));
    int nCount = 0;
    for (std::string strLine; std::getline(ss, strLine);) {
        bool fAll = true;
        for (const std::string& strNeedle : vNeedles)
            fAll = fAll && strLine.find(strNeedle) != std::string::npos;
        nCount += fAll ? 1 : 0;
    }
    return nCount;
}

// Asks for blocks one at a time, each after the answer to the one before
// and at least an interval after it was sent, until stopped.
class CHonestProbe
{
public:
    CHonestProbe(CWirePeer& peerIn, const std::vector<uint256>& vBlocksIn, milliseconds intervalIn)
        : peer(peerIn), vBlocks(vBlocksIn), interval(intervalIn), thread([this] { Loop(); })
    {
    }
    ~CHonestProbe() { Stop(); }
    CHonestProbe(const CHonestProbe&) = delete;
    CHonestProbe& operator=(const CHonestProbe&) = delete;

    void Stop()
    {
        fStop = true;
        if (thread.joinable())
            thread.join();
    }

    // Read after Stop.
    std::vector<double> vMs;
    int nUnanswered = 0;

private:
    void Loop()
    {
        for (size_t i = 0; !fStop && !peer.IsClosed() && !vBlocks.empty(); i++) {
            const Clock::time_point tNext = Clock::now() + interval;
            std::chrono::microseconds waited{0};
            auto answer = peer.TimeGetDataBlock(vBlocks[i % vBlocks.size()], std::chrono::hours(1),
                                                [this] { return fStop.load(); }, &waited);
            if (answer) {
                vMs.push_back(answer->count() / 1000.0);
            } else if (waited > CUT_SHORT_COUNTS) {
                vMs.push_back(waited.count() / 1000.0);
                nUnanswered++;
            }
            while (!fStop && Clock::now() < tNext)
                std::this_thread::sleep_for(POLL_STEP);
        }
    }

    CWirePeer& peer;
    const std::vector<uint256> vBlocks;
    const milliseconds interval;
    std::atomic<bool> fStop{false};
    std::thread thread;
};

class CRssSampler
{
public:
    explicit CRssSampler(pid_t pidIn) : pid(pidIn), thread([this] { Loop(); }) {}
    ~CRssSampler() { Stop(); }
    CRssSampler(const CRssSampler&) = delete;
    CRssSampler& operator=(const CRssSampler&) = delete;

    void Stop()
    {
        fStop = true;
        if (thread.joinable())
            thread.join();
    }
    size_t Peak() const { return nPeakKb; }

private:
    void Loop()
    {
        while (!fStop) {
            nPeakKb = std::max<size_t>(nPeakKb, ProcessStatusKb(pid, "VmRSS:"));
            std::this_thread::sleep_for(RSS_SAMPLE_INTERVAL);
        }
    }

    const pid_t pid;
    std::atomic<bool> fStop{false};
    std::atomic<size_t> nPeakKb{0};
    std::thread thread;
};

// What every run shares: the honest peer and its probe, the memory
// samples, the clock of the attack phase.
class CRun
{
public:
    CRun(const std::string& strName, const CAttackChain& chainIn, const CAttackTarget& targetIn,
         const CAttackOptions& optionsIn)
        : chain(chainIn), target(targetIn), options(optionsIn)
    {
        report.strName = strName;
    }

    bool Connect(CWirePeer& peer, const std::string& strSource, milliseconds handshakeTimeout = HANDSHAKE_TIMEOUT)
    {
        if (peer.Connect(target.nPort, strSource, CONNECT_TIMEOUT) && peer.Handshake(chain.TipHeight(), handshakeTimeout))
            return true;
        if (report.strSetupError.empty())
            report.strSetupError = "cannot connect and handshake from " + strSource;
        return false;
    }

    // Connects the honest peer, lets it settle, reads the start-up memory
    // and starts the attack clock.
    bool Start()
    {
        if (!Connect(honest, HONEST_ADDRESS))
            return false;
        pprobe = std::make_unique<CHonestProbe>(honest, chain.HonestBlocks(), options.honestInterval);
        std::this_thread::sleep_for(SETTLE_TIME);
        report.nStartRssKb = ProcessStatusKb(target.pid, "VmRSS:");
        psampler = std::make_unique<CRssSampler>(target.pid);
        tStart = Clock::now();
        tEnd = tStart + options.budget;
        return true;
    }

    // Whether everything peer sent before was handled: messages from one
    // connection are handled in order, so the answer to a request sent last
    // comes after them; a node that closed the connection is done with it.
    bool WaitHandled(CWirePeer& peer, Clock::time_point tUntil)
    {
        if (peer.TimeGetDataBlock(chain.HonestBlocks().front(), Left(tUntil)))
            return true;
        return peer.ClosedByNode();
    }

    CAttackReport& Finish()
    {
        if (psampler)
            report.dAttackSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
        if (pprobe) {
            pprobe->Stop();
            report.vHonestMs = pprobe->vMs;
            report.nHonestUnanswered = pprobe->nUnanswered;
        }
        report.fHonestDropped = honest.ClosedByNode();
        report.fHonestGarbled = honest.SawProtocolError();
        if (psampler) {
            psampler->Stop();
            report.nPeakRssKb = std::max(psampler->Peak(), report.nStartRssKb);
        }
        report.nHwmKb = ProcessStatusKb(target.pid, "VmHWM:");
        report.fNodeAlive = ProcessAlive(target.pid);
        return report;
    }

    const CAttackChain& chain;
    const CAttackTarget& target;
    const CAttackOptions& options;
    CAttackReport report;
    CWirePeer honest;
    Clock::time_point tStart;
    Clock::time_point tEnd;

private:
    std::unique_ptr<CHonestProbe> pprobe;
    std::unique_ptr<CRssSampler> psampler;
};

std::string Serialized(const CTransaction& tx)
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << tx;
    return ss.str();
}

} // namespace

std::vector<std::string> AttackNodeArgs(const std::string& strDataDir, unsigned short nPort,
                                        const std::vector<std::string>& vExtra)
{
    std::vector<std::string> vArgs = {"/regtest", "/nogui", "/port=" + std::to_string(nPort),
                                      "/datadir=" + strDataDir, "/checkblocks=6"};
    vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
    return vArgs;
}

bool WaitNodeReady(const CAttackTarget& target, std::chrono::seconds timeout)
{
    bool fAlive = true;
    const bool fReady = Eventually(
        [&] {
            fAlive = ProcessAlive(target.pid);
            return !fAlive ||
                   ReadFileFrom(target.strDebugLog, 0).find("ThreadMessageHandler started") != std::string::npos;
        },
        timeout);
    return fReady && fAlive;
}

size_t ProcessStatusKb(pid_t pid, const char* pszField)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    const std::string strField = pszField;
    for (std::string strLine; std::getline(file, strLine);)
        if (strLine.compare(0, strField.size(), strField) == 0)
            return static_cast<size_t>(std::strtoull(strLine.c_str() + strField.size(), nullptr, 10));
    return 0;
}

bool ProcessAlive(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string strLine; std::getline(file, strLine);)
        if (strLine.compare(0, 6, "State:") == 0)
            return strLine.find('Z') == std::string::npos && strLine.find('X') == std::string::npos;
    return false;
}

double CAttackReport::HonestPercentileMs(double dFraction) const
{
    if (vHonestMs.empty())
        return 0;
    std::vector<double> v = vHonestMs;
    std::sort(v.begin(), v.end());
    size_t nRank = static_cast<size_t>(std::ceil(dFraction * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<size_t>(nRank, 1)) - 1];
}

double CAttackReport::HonestMaxMs() const
{
    return vHonestMs.empty() ? 0 : *std::max_element(vHonestMs.begin(), vHonestMs.end());
}

std::string CAttackReport::Describe() const
{
    std::ostringstream ss;
    ss.setf(std::ios::fixed);
    ss.precision(1);
    ss << strName << ":";
    if (!strSetupError.empty())
        ss << " set-up failed (" << strSetupError << ")";
    ss << " honest getdata n=" << vHonestMs.size() << " p50=" << HonestPercentileMs(0.5)
       << " ms p99=" << HonestPercentileMs(0.99) << " ms max=" << HonestMaxMs() << " ms unanswered=" << nHonestUnanswered
       << (fHonestDropped ? " (honest peer dropped)" : "") << (fHonestGarbled ? " (malformed frame)" : "")
       << "; RSS start=" << nStartRssKb / 1024.0
       << " MB peak=" << nPeakRssKb / 1024.0 << " MB hwm=" << nHwmKb / 1024.0 << " MB; attack "
       << dAttackSeconds << " s, " << (fAttackHandled ? "handled" : "NOT handled within the budget")
       << (fNodeAlive ? "" : ", NODE DIED");
    if (fAnnouncedToHonest)
        ss << "; announced to the honest peer";
    if (nTxSent > 0)
        ss << "; sent " << nTxSent << " tx, " << nBytesSent / 1e6 << " MB over " << nAttackerConnections
           << " connection(s)";
    if (nValidations >= 0)
        ss << "; validations " << nValidations << " (" << nValidationsFirstSender << " while the first sender was on)"
           << ", first sender " << (fFirstSenderClosed ? "dropped" : "kept") << (fBlockAccepted ? ", BLOCK ACCEPTED" : "");
    return ss.str();
}

CAttackReport RunNoAttack(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options)
{
    CRun run("no attack", chain, target, options);
    if (!run.Start())
        return run.Finish();
    SleepUntil(run.tStart + options.quietTime);
    run.report.fAttackHandled = true;
    return run.Finish();
}

CAttackReport RunSigHashAttack(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options)
{
    const CTransaction txChild = chain.SigHashChild(CAttackChain::SIGHASH_OUTPUTS, 1);
    const CTransaction txNewer = chain.NewerVersion(txChild);
    CRun run("sighash child", chain, target, options);
    CWirePeer attacker;
    if (!run.Connect(attacker, ATTACKER_ADDRESS) || !run.Start())
        return run.Finish();

    // The node may close the connection at any point; that too ends it.
    if (attacker.Send("tx", Left(run.tEnd), txChild))
        attacker.Send("tx", Left(run.tEnd), txNewer);
    run.report.fAttackHandled = run.WaitHandled(attacker, run.tEnd);
    if (run.report.fAttackHandled)
        SleepUntil(std::min(Clock::now() + ANNOUNCE_GRACE, run.tEnd));
    run.report.fAnnouncedToHonest =
        run.honest.HasSeenInv(CInv(INV_TX, txChild.GetHash())) || run.honest.HasSeenInv(CInv(INV_TX, txNewer.GetHash()));
    return run.Finish();
}

CAttackReport RunPoolFlood(const CAttackChain& chain, const CAttackTarget& target, const CAttackOptions& options)
{
    CRun run("pool flood", chain, target, options);
    if (!run.Start())
        return run.Finish();

    std::atomic<unsigned int> nConnections{0};
    std::atomic<unsigned int> nTxSent{0};
    std::atomic<uint64> nBytesSent{0};
    std::atomic<unsigned int> nStreamsHandled{0};
    // One stream per connection, each sending every FLOOD_STREAMS-th
    // transaction and coming back from a fresh address when the node
    // closes it: a refused address is the node defending itself.
    auto fnStream = [&](unsigned int nStream) {
        std::unique_ptr<CWirePeer> ppeer;
        auto fnReconnect = [&] {
            while (Left(run.tEnd) > milliseconds(0)) {
                unsigned int n = nConnections++;
                if (n >= MAX_FLOOD_CONNECTIONS)
                    return false;
                ppeer = std::make_unique<CWirePeer>();
                if (ppeer->Connect(target.nPort, "127.0.0." + std::to_string(FLOOD_FIRST_ADDRESS + n), CONNECT_TIMEOUT) &&
                    ppeer->Handshake(chain.TipHeight(), std::min(HANDSHAKE_TIMEOUT, Left(run.tEnd))))
                    return true;
            }
            return false;
        };
        bool fConnected = fnReconnect();
        const unsigned int nTxs = std::min(options.nFloodTxs, CAttackChain::FLOOD_OUTPUTS);
        for (unsigned int i = nStream; fConnected && i < nTxs && Clock::now() < run.tEnd;
             i += FLOOD_STREAMS) {
            const int64 nFee = i % 2 ? options.nFloodLowFee : 0;
            const std::string strTx = Serialized(chain.FloodTx(i, nFee, options.nFloodTxBytes));
            // A send that ran out of time is the end of the budget, not
            // the node closing the door.
            while (fConnected && !ppeer->SendMessage("tx", strTx, Left(run.tEnd)))
                fConnected = ppeer->ClosedByNode() && fnReconnect();
            if (fConnected) {
                nTxSent++;
                nBytesSent += strTx.size();
            }
        }
        if (fConnected && run.WaitHandled(*ppeer, run.tEnd))
            nStreamsHandled++;
    };
    std::vector<std::thread> vThreads;
    for (unsigned int nStream = 0; nStream < FLOOD_STREAMS; nStream++)
        vThreads.emplace_back(fnStream, nStream);
    for (std::thread& thread : vThreads)
        thread.join();
    run.report.nTxSent = nTxSent;
    run.report.nBytesSent = nBytesSent;
    run.report.nAttackerConnections = std::min(nConnections.load(), MAX_FLOOD_CONNECTIONS);
    run.report.fAttackHandled = nStreamsHandled == FLOOD_STREAMS;
    SleepUntil(std::min(Clock::now() + FLOOD_AFTERMATH, run.tEnd));
    return run.Finish();
}

CAttackReport RunInvalidBlockResend(const CAttackChain& chain, const CAttackTarget& target,
                                    const CAttackOptions& options)
{
    const CBlock& block = chain.InvalidBlock();
    const std::string strTx = block.vtx.at(1).GetHash().ToString().substr(0, 6);
    const std::string strBlock = block.GetHash().ToString().substr(0, 14);
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << block;
    const std::string strBlockPayload = ss.str();
    const std::vector<std::string> vValidation = {strTx, VALIDATION_FAILED};

    CRun run("invalid block", chain, target, options);
    CWirePeer first;
    const size_t nLogFrom = FileSize(target.strDebugLog);
    if (!run.Connect(first, ATTACKER_ADDRESS) || !run.Start())
        return run.Finish();

    const Clock::time_point tFirstEnd = std::min(run.tEnd, run.tStart + options.firstSenderBudget);
    bool fSent = true;
    for (int i = 0; i < 3 && fSent; i++)
        fSent = first.SendMessage("block", strBlockPayload, Left(tFirstEnd));
    bool fFirstHandled = run.WaitHandled(first, tFirstEnd);
    run.report.fFirstSenderClosed = first.ClosedByNode();
    run.report.nValidationsFirstSender = CountLines(target.strDebugLog, nLogFrom, vValidation);

    bool fSecondHandled = false;
    CWirePeer second;
    if (Clock::now() < run.tEnd && run.Connect(second, SECOND_ADDRESS, Left(run.tEnd))) {
        second.SendMessage("block", strBlockPayload, Left(run.tEnd));
        fSecondHandled = run.WaitHandled(second, run.tEnd);
    }
    // A node that will not hear the second address has handled it too.
    fSecondHandled = fSecondHandled || second.ClosedByNode();
    run.report.strSetupError.clear();
    run.report.fAttackHandled = fFirstHandled && fSecondHandled;
    SleepUntil(std::min(Clock::now() + VALIDATION_GRACE, run.tEnd));
    run.report.nValidations = CountLines(target.strDebugLog, nLogFrom, vValidation);
    run.report.fBlockAccepted = CountLines(target.strDebugLog, nLogFrom, {"new best=" + strBlock}) > 0;
    return run.Finish();
}
