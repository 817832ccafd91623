// Critical sections. The program's locks are recursive because the chain and
// wallet code re-enter them through nested calls (a function holding cs_main
// calls another that takes cs_main again). Locks are taken only through named
// guards:
//     std::lock_guard<CCriticalSection> lock(cs_main);
//     std::unique_lock<CCriticalSection> lock(pnode->cs_vSend, std::try_to_lock);
// A guard without a name would unlock at the end of its own statement.
#pragma once

#include <mutex>

using CCriticalSection = std::recursive_mutex;
