/*
 * Keeps one set of counters for .mrw connection events behind a single mutex, so a snapshot shows
 * them all at one moment. The dial, register and pair notes count inside a short scope and write
 * their log line after the lock is released, so logging never runs under cs_mrwChurn. The resolve
 * and handshake notes only update the counters.
 */
#include "net/churn.h"

#include <mutex>

#include "compat/sync.h"
#include "core/format.h"
#include "core/log.h"

namespace {

CMutex cs_mrwChurn(ELock::cs_mrwChurn);
CMrwChurn churn;  // guarded by cs_mrwChurn

const char* OrUnknown(const std::string& str)
{
    // The pointer may lead into str, so it holds only while the caller's string lives unchanged.
    return str.empty() ? "unknown" : str.c_str();
}

} // namespace

CMrwChurn MrwChurnSnapshot()
{
    std::lock_guard<CMutex> lock(cs_mrwChurn);
    return churn;
}

void MrwChurnReset()
{
    std::lock_guard<CMutex> lock(cs_mrwChurn);
    churn = CMrwChurn();
}

void MrwChurnNoteResolveAttempt()
{
    std::lock_guard<CMutex> lock(cs_mrwChurn);
    churn.nResolveAttempts++;
}

void MrwChurnNoteResolveResult(bool fOk)
{
    std::lock_guard<CMutex> lock(cs_mrwChurn);
    (fOk ? churn.nResolveOk : churn.nResolveMiss)++;
}

void MrwChurnNoteDialAttempt(const std::string& strAddr, const std::string& strMeeting)
{
    {
        std::lock_guard<CMutex> lock(cs_mrwChurn);
        churn.nDialAttempts++;
    }
    LogPrintCategory("net", "mrwchurn: dial attempt addr=%s meeting=%s\n", strAddr.c_str(), strMeeting.c_str());
}

void MrwChurnNoteDialResult(const std::string& strAddr, const std::string& strMeeting, bool fOk)
{
    {
        std::lock_guard<CMutex> lock(cs_mrwChurn);
        (fOk ? churn.nDialOk : churn.nDialFailed)++;
        // A later success leaves this text in place: it names the last failure, not the present
        // state.
        if (!fOk)
            churn.strMrwLastDialFail = strAddr + " via " + strMeeting;
    }
    LogPrintCategory("net", "mrwchurn: dial %s addr=%s meeting=%s\n", fOk ? "ok" : "failed", strAddr.c_str(),
                     strMeeting.c_str());
}

void MrwChurnNoteRegisterResult(const std::string& strRelay, bool fOk)
{
    {
        std::lock_guard<CMutex> lock(cs_mrwChurn);
        (fOk ? churn.nRegisterOk : churn.nRegisterFailed)++;
    }
    LogPrintCategory("net", "mrwchurn: register %s meeting=%s\n", fOk ? "ok" : "failed", strRelay.c_str());
}

void MrwChurnNotePairResult(const std::string& strRelay, bool fOk)
{
    {
        std::lock_guard<CMutex> lock(cs_mrwChurn);
        (fOk ? churn.nPairOk : churn.nPairDropped)++;
    }
    LogPrintCategory("net", "mrwchurn: pair %s meeting=%s\n", fOk ? "ok" : "timeout-or-drop", strRelay.c_str());
}

void MrwChurnNoteHandshakeTimeout(const std::string& strAddr, const std::string& strRelay, bool fReceived,
                                  bool fSent)
{
    std::lock_guard<CMutex> lock(cs_mrwChurn);
    // Both flags false must be tested first, or the next branch would count a silent connection as
    // no-recv.
    if (!fReceived && !fSent)
        churn.nHandshakeSilent++;
    else if (!fReceived)
        churn.nHandshakeNoRecv++;
    else
        churn.nHandshakeNoSend++;
    // The flags print as 0 or 1, so a connection that sent but heard nothing ends in "recv=0
    // send=1".
    churn.strMrwLastHandshakeTimeout =
        strprintf("%s via %s recv=%d send=%d", OrUnknown(strAddr), OrUnknown(strRelay), fReceived, fSent);
}
