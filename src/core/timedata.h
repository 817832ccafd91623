// Wall-clock time and the clock adjusted by the median offset of peers.
#pragma once

#include <string>

#include "core/types.h"

// Seconds since the epoch (the mock time when one is set).
int64 GetTime();

// Replaces the clock for tests; 0 restores the system clock.
void SetMockTime(int64 nMockTimeIn);

// GetTime() plus the offset agreed by peers.
int64 GetAdjustedTime();

// The current offset added by GetAdjustedTime.
int64 GetTimeOffset();

// At most this many clock samples are kept, this node's own 0 included: a
// peer that redials under new addresses must not grow memory or the log
// without end. Later peers are ignored and not remembered.
static const size_t MAX_TIME_SAMPLES = 200;

// A median offset larger than this (either way) is not applied: so far off,
// it is more likely that peers lie, or this computer's date is wrong, than
// that a small correction is due.
static const int64 MAX_TIME_ADJUSTMENT = 70 * 60;

// Records a peer's clock (nTime) once per peer address (IPv4, host order is
// irrelevant: it is only a key). Once the samples (starting with one 0 for
// this node) number at least five and are odd in count, their median becomes
// the offset, unless it exceeds MAX_TIME_ADJUSTMENT: then the offset keeps
// its value and a warning is logged (once per process). Samples from inbound
// tunnels (fInboundTunnel) are ignored: the address is the tunnel's, not the
// peer's, so one peer could redial and be counted again and again. Each
// sample is logged under "net". Called from the message-handling thread only.
void AddTimeData(unsigned int ip, int64 nTime, bool fInboundTunnel = false);

// How many samples AddTimeData keeps now, this node's own 0 included.
size_t GetTimeSampleCount();

// Forgets every sample and peer, the offset and whether the warning was
// given. For tests, which run many peers through one process.
void ResetTimeData();

// Local time as "%m/%d/%y %H:%M"; empty when it cannot be converted.
std::string DateTimeStr(int64 nTime);
