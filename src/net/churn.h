// Counters of how .mrw connections come and go: lookups, dials, rendezvous
// registrations and pairings, and connections that went silent before
// their handshake. The diagnostics report shows them; each change is also
// logged under "net".
#pragma once

#include <string>

struct CMrwChurn {
    long long nResolveAttempts = 0;
    long long nResolveOk = 0;
    long long nResolveMiss = 0;
    long long nDialAttempts = 0;
    long long nDialOk = 0;
    long long nDialFailed = 0;
    long long nRegisterOk = 0;
    long long nRegisterFailed = 0;
    long long nPairOk = 0;
    long long nPairDropped = 0;
    long long nHandshakeSilent = 0;  // nothing received, nothing sent
    long long nHandshakeNoRecv = 0;  // sent, nothing received
    long long nHandshakeNoSend = 0;  // received, nothing sent
    std::string strMrwLastDialFail;
    std::string strMrwLastHandshakeTimeout;
};

// A copy of the counters, taken under cs_mrwChurn.
CMrwChurn MrwChurnSnapshot();
// Back to zero (for tests).
void MrwChurnReset();

void MrwChurnNoteResolveAttempt();
void MrwChurnNoteResolveResult(bool fOk);
void MrwChurnNoteDialAttempt(const std::string& strAddr, const std::string& strMeeting);
void MrwChurnNoteDialResult(const std::string& strAddr, const std::string& strMeeting, bool fOk);
void MrwChurnNoteRegisterResult(const std::string& strRelay, bool fOk);
void MrwChurnNotePairResult(const std::string& strRelay, bool fOk);
// A tunnel connection through strRelay to strAddr that finished no
// handshake in its first minute.
void MrwChurnNoteHandshakeTimeout(const std::string& strAddr, const std::string& strRelay, bool fReceived,
                                  bool fSent);
