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

// Records a peer's clock (nTime) once per peer address (IPv4, host order is
// irrelevant: it is only a key). Once the samples (starting with one 0 for
// this node) number at least five and are odd in count, their median becomes
// the offset. Called from the message-handling thread only.
void AddTimeData(unsigned int ip, int64 nTime);

// Local time as "%m/%d/%y %H:%M"; empty when it cannot be converted.
std::string DateTimeStr(int64 nTime);
