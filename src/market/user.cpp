/*
 * Decides which reputation atoms a user keeps and passes on, and carries passed atoms along review
 * links in breadth-first rounds. AddAtom changes one record in memory; AddAtomsAndPropagate loads
 * each record, feeds it the atoms received, queues what it newly passes for the next round and
 * writes it back.
 */
#include "market/user.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/log.h"
#include "core/random.h"
#include "market/reviewdb.h"

void CUser::AddAtom(uint16_t nAtom)
{
    // The held list is sorted and can be binary searched; the pending one is in arrival order and
    // needs a linear scan.
    if (std::binary_search(vAtomsHeld.begin(), vAtomsHeld.end(), nAtom) ||
        std::find(vAtomsPending.begin(), vAtomsPending.end(), nAtom) != vAtomsPending.end())
        return;

    if (nAtom == 0) {
        vAtomsHeld.insert(std::lower_bound(vAtomsHeld.begin(), vAtomsHeld.end(), nAtom), nAtom);
        return;
    }

    vAtomsPending.push_back(nAtom);
    // A user passes on at most one atom for every two it takes in (but its
    // first at once), so what spreads thins out with each step.
    if (vAtomsPending.size() < 2 && !vAtomsPassed.empty())
        return;
    // With nothing passed yet, atom 7 is passed at once; 9 then waits, and when 4 arrives either 9
    // or 4 is passed and both become held.
    vAtomsPassed.push_back(vAtomsPending[GetRand(vAtomsPending.size())]);
    std::sort(vAtomsPending.begin(), vAtomsPending.end());
    std::vector<uint16_t> vMerged;
    vMerged.reserve(vAtomsHeld.size() + vAtomsPending.size());
    std::set_union(vAtomsHeld.begin(), vAtomsHeld.end(), vAtomsPending.begin(), vAtomsPending.end(),
                   std::back_inserter(vMerged));
    vMerged.erase(std::unique(vMerged.begin(), vMerged.end()), vMerged.end());
    vAtomsHeld.swap(vMerged);
    vAtomsPending.clear();
}

bool AddAtomsAndPropagate(const uint256& hashStart, const std::vector<uint16_t>& vAtoms, unsigned int nMaxVisits)
{
    // The users to visit in this round and in the next, each with the atoms
    // it received, in the order they came.
    typedef std::map<uint256, std::vector<uint16_t>> AtomsByUser;
    AtomsByUser mapCurrent{{hashStart, vAtoms}};
    AtomsByUser mapNext;
    unsigned int nVisits = 0;
    size_t nQueued = 0;
    bool fQueueCut = false;

    CReviewDB reviewdb;
    while (!mapCurrent.empty()) {
        for (const auto& [hashUser, vReceived] : mapCurrent) {
            if (nVisits >= nMaxVisits) {
                LogPrintCategory("net", "AddAtomsAndPropagate() : stopped after %u users, from %s\n", nVisits,
                                 hashStart.ToString().c_str());
                return true;
            }
            ++nVisits;

            CUser user;
            reviewdb.ReadUser(hashUser, user);
            // A merge always makes the held list grow, so comparing the held and pending sizes
            // catches every change AddAtom can make, including a newly passed atom.
            const size_t nHeld = user.vAtomsHeld.size();
            const size_t nPending = user.vAtomsPending.size();
            const size_t nPassed = user.vAtomsPassed.size();
            for (uint16_t nAtom : vReceived)
                user.AddAtom(nAtom);
            if (user.vAtomsHeld.size() == nHeld && user.vAtomsPending.size() == nPending)
                continue;

            for (const uint256& hashReviewed : user.vReviewed) {
                // Starts at the old size, so atoms passed in earlier visits are not sent again.
                for (size_t i = nPassed; i < user.vAtomsPassed.size(); i++) {
                    // nQueued counts over all rounds and is never lowered, so once the cap is
                    // reached later visits still update their records but queue nothing.
                    if (nQueued >= MAX_PROPAGATION_QUEUED_ATOMS) {
                        fQueueCut = true;
                        break;
                    }
                    mapNext[hashReviewed].push_back(user.vAtomsPassed[i]);
                    ++nQueued;
                }
            }

            if (!reviewdb.WriteUser(hashUser, user))
                return error("AddAtomsAndPropagate() : writing user %s failed", hashUser.ToString().c_str());
        }
        // Cleared before the swap so that mapNext starts the next round empty.
        mapCurrent.clear();
        mapCurrent.swap(mapNext);
    }
    if (fQueueCut)
        LogPrintCategory("net", "AddAtomsAndPropagate() : queued atoms cut at %u, from %s\n",
                         static_cast<unsigned int>(MAX_PROPAGATION_QUEUED_ATOMS), hashStart.ToString().c_str());
    return true;
}
