// A real node under each attack of tests/common/attackrun.h, and without
// one: how long an honest peer beside the attacker waits for a block the
// node has (p50, p99, max over one request every 200 ms), and the node's
// resident memory. Prints a table, then one "figure NAME VALUE UNIT" line
// per number.
//
//   build/bench/attack_bench [--only=NAME,…] [--budget=SECONDS] [--logs=DIR]
//
// NAME is one of quiet, sighash, mining (the sighash attack on a node that
// mines), flood, block; --logs keeps each node's
// debug.log as DIR/NAME.log. Each run starts a fresh node
// on a copy of the attacker's chain, which is mined first (about a minute).
// The budget bounds each attack (default 150 s: a node that pays for every
// signature check of the sighash child takes over a minute for it and its
// newer version, and about as long for each copy of the invalid block); a
// run cut short by it says so in the table. The flood runs against a node
// started with /maxpool=10. Everything stays on 127.0.0.0/8.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/attackchain.h"
#include "common/attackrun.h"
#include "common/childprocess.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "core/settings.h"

namespace {

const std::chrono::seconds NODE_START_TIMEOUT{60};
const std::chrono::seconds DEFAULT_BUDGET{150};
const char* const FLOOD_POOL_ARG = "/maxpool=10";
// The sighash child against a node that mines: every template it builds
// would face the child if the pool let it in.
const char* const MINING_ARGS[] = {"/gen", "/solomine", "/genproclimit=1"};

struct CScenario {
    const char* pszName;
    std::vector<std::string> vNodeArgs;
    std::function<CAttackReport(const CAttackChain&, const CAttackTarget&, const CAttackOptions&)> fnRun;
};

bool Selected(const std::string& strOnly, const std::string& strName)
{
    if (strOnly.empty())
        return true;
    return ("," + strOnly + ",").find("," + strName + ",") != std::string::npos;
}

void PrintRow(const char* pszName, const CAttackReport& report)
{
    std::string strNotes;
    if (!report.strSetupError.empty())
        strNotes += "set-up failed: " + report.strSetupError + "; ";
    if (!report.fAttackHandled)
        strNotes += "cut short by the budget; ";
    if (report.nHonestUnanswered > 0)
        strNotes += std::to_string(report.nHonestUnanswered) + " request(s) unanswered at the end (counted as waited); ";
    if (report.fHonestDropped)
        strNotes += "honest peer dropped; ";
    if (report.fHonestGarbled)
        strNotes += "malformed frame to the honest peer; ";
    if (!report.fNodeAlive)
        strNotes += "node died; ";
    if (report.fAnnouncedToHonest)
        strNotes += "child relayed; ";
    if (report.nTxSent > 0)
        strNotes += std::to_string(report.nTxSent) + " tx / " + std::to_string(report.nBytesSent / 1000000) + " MB over " +
                    std::to_string(report.nAttackerConnections) + " connection(s); ";
    if (report.nValidations >= 0)
        strNotes += std::to_string(report.nValidations) + " validation(s), first sender " +
                    (report.fFirstSenderClosed ? "dropped" : "kept") + "; ";
    printf("%-8s %6zu %9.0f %9.0f %9.0f %8.0f %8.0f %8.0f %8.1f  %s\n", pszName, report.vHonestMs.size(),
           report.HonestPercentileMs(0.5), report.HonestPercentileMs(0.99), report.HonestMaxMs(),
           report.nStartRssKb / 1024.0, report.nPeakRssKb / 1024.0, report.nHwmKb / 1024.0, report.dAttackSeconds,
           strNotes.c_str());
    fflush(stdout);
}

// Keeps a copy of the node's log when strLogDir is given.
void KeepLog(const std::string& strLogDir, const char* pszName, const std::string& strDebugLog)
{
    if (strLogDir.empty())
        return;
    std::error_code ec;
    std::filesystem::copy_file(strDebugLog, strLogDir + "/" + pszName + ".log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        fprintf(stderr, "cannot keep %s: %s\n", strDebugLog.c_str(), ec.message().c_str());
}

CAttackReport RunOnFreshNode(const CAttackChain& chain, const CScenario& scenario, const CAttackOptions& options,
                             const std::string& strLogDir)
{
    CAttackReport report;
    report.strName = scenario.pszName;
    CTempDir dirData;
    std::string strError;
    if (!chain.CopyTo(dirData.Path(), strError)) {
        report.strSetupError = strError;
        return report;
    }
    CAttackTarget target;
    target.nPort = static_cast<unsigned short>(FreeLoopbackPort());
    target.strDebugLog = dirData.File("regtest/debug.log");
    std::vector<std::string> vArgv = {MARROWIN_EXE};
    for (const std::string& str : AttackNodeArgs(dirData.Path(), target.nPort, scenario.vNodeArgs))
        vArgv.push_back(str);
    CChildProcess node(SpawnWithOutputFile(vArgv, dirData.File("output.txt"), std::chrono::seconds(10)));
    target.pid = node.Pid();
    if (target.nPort == 0 || !WaitNodeReady(target, NODE_START_TIMEOUT)) {
        report.strSetupError = "the node did not start";
    } else {
        report = scenario.fnRun(chain, target, options);
    }
    KeepLog(strLogDir, scenario.pszName, target.strDebugLog);
    return report;
}

} // namespace

int main(int argc, char** argv)
{
    std::string strOnly;
    std::string strLogDir;
    std::chrono::seconds budget = DEFAULT_BUDGET;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--only=", 7) == 0) {
            strOnly = argv[i] + 7;
        } else if (strncmp(argv[i], "--logs=", 7) == 0) {
            strLogDir = argv[i] + 7;
        } else if (strncmp(argv[i], "--budget=", 9) == 0 && atoi(argv[i] + 9) > 0) {
            budget = std::chrono::seconds(atoi(argv[i] + 9));
        } else {
            fprintf(stderr, "usage: %s [--only=quiet,sighash,mining,flood,block] [--budget=SECONDS] [--logs=DIR]\n", argv[0]);
            return 2;
        }
    }

    // This process's own files (its log) go to a directory of its own.
    CTempDir dirProcess;
    strSetDataDir = dirProcess.Path();
    CAttackChain chain;
    std::string strError;
    const auto tMine = std::chrono::steady_clock::now();
    if (!chain.Build(strError)) {
        fprintf(stderr, "mining the attacker's chain failed: %s\n", strError.c_str());
        return 1;
    }
    printf("attacker's chain mined in %.0f s (height %d)\n\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - tMine).count(), chain.TipHeight());

    CAttackOptions options;
    options.budget = budget;
    options.firstSenderBudget = budget * 2 / 3;
    const std::vector<CScenario> vScenarios = {
        {"quiet", {}, RunNoAttack},
        {"sighash", {}, RunSigHashAttack},
        {"mining", {MINING_ARGS[0], MINING_ARGS[1], MINING_ARGS[2]}, RunSigHashAttack},
        {"flood", {FLOOD_POOL_ARG}, RunPoolFlood},
        {"block", {}, RunInvalidBlockResend},
    };

    printf("%-8s %6s %9s %9s %9s %8s %8s %8s %8s  %s\n", "attack", "asks", "p50 ms", "p99 ms", "max ms", "RSS0 MB",
           "peak MB", "hwm MB", "secs", "notes");
    std::vector<std::pair<const char*, CAttackReport>> vReports;
    for (const CScenario& scenario : vScenarios) {
        if (!Selected(strOnly, scenario.pszName))
            continue;
        vReports.emplace_back(scenario.pszName, RunOnFreshNode(chain, scenario, options, strLogDir));
        PrintRow(scenario.pszName, vReports.back().second);
    }
    printf("\n");
    for (const auto& [pszName, report] : vReports) {
        printf("figure attack_%s_getdata_p50 %.1f ms\n", pszName, report.HonestPercentileMs(0.5));
        printf("figure attack_%s_getdata_p99 %.1f ms\n", pszName, report.HonestPercentileMs(0.99));
        printf("figure attack_%s_peak_rss %.1f MB\n", pszName, report.nPeakRssKb / 1024.0);
    }
    return 0;
}
