// One user of the marketplace as this node knows them: the reputation atoms
// they hold and pass on, and the users they have reviewed. Records live in
// reviews.dat under ("user", user id), the id being Hash() of the user's
// public key bytes.
//
// Atoms spread along review links: a user who receives new atoms merges
// them into what they hold and passes some on to everyone they reviewed.
// Atom 0 is what a review by a user with nothing to pass gives; it is held
// but never passed on.
//
// Disk form: a 4-byte version (101), then vAtomsHeld, vAtomsPending,
// vAtomsPassed (each a CompactSize count of 2-byte little-endian atoms) and
// vReviewed (a CompactSize count of 32-byte ids). A CUser is a plain value;
// AddAtomsAndPropagate runs on the message-handler thread under cs_main.
#pragma once

#include <cstdint>
#include <vector>

#include "core/serialize.h"
#include "core/uint256.h"

// Written first in every user record.
static const int USER_RECORD_VERSION = 101;
// vReviewed is the fan-out of every propagation step through its user, so
// one key cannot link itself to the whole store.
static const size_t MAX_REVIEWED_PER_USER = 1000;
// User records one AddAtomsAndPropagate reads at most: a crafted graph of
// links then costs a bounded time, whatever its shape.
static const unsigned int MAX_PROPAGATION_VISITS = 10000;
// Atoms one AddAtomsAndPropagate queues for later users at most, so the
// queue stays small even where every visit passes many atoms to many users.
static const size_t MAX_PROPAGATION_QUEUED_ATOMS = 100000;

class CUser
{
public:
    std::vector<uint16_t> vAtomsHeld;    // sorted, no repeats
    std::vector<uint16_t> vAtomsPending; // received, not yet merged
    std::vector<uint16_t> vAtomsPassed;  // what this user passes on, in the order chosen
    std::vector<uint256> vReviewed;      // each reviewed user once

    SERIALIZE_METHODS(CUser)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        // Read and not interpreted: every record so far has this layout.
        int nRecordVersion = USER_RECORD_VERSION;
        READWRITE(nRecordVersion);
        READWRITE(vAtomsHeld);
        READWRITE(vAtomsPending);
        READWRITE(vAtomsPassed);
        READWRITE(vReviewed);
    }

    // Takes one received atom, in memory only:
    //  - an atom already held or pending is ignored;
    //  - atom 0 is merged into vAtomsHeld and never passed on;
    //  - any other atom becomes pending; once two are pending, or at once
    //    while vAtomsPassed is empty, one pending atom chosen uniformly at
    //    random is appended to vAtomsPassed and all pending atoms are merged
    //    into vAtomsHeld.
    void AddAtom(uint16_t nAtom);
};

// Gives vAtoms to the user hashStart and spreads what that passes on: each
// round visits, in id order, every user that received atoms in the round
// before, AddAtoms them in order, writes back a record whose held or pending
// atoms changed (skipping one that did not: an atom already held stops the
// spread there), and hands the atoms it newly passes to every user in its
// vReviewed for the next round. Absent records start empty.
//
// Stops after nMaxVisits record reads, and queues no more than
// MAX_PROPAGATION_QUEUED_ATOMS atoms; what was written stays, the cut is
// logged and the result is still true. False when a write fails (logged);
// the records written before it stay. Opens reviews.dat itself and throws
// what CDB throws (see CReview::Accept). Caller holds cs_main.
bool AddAtomsAndPropagate(const uint256& hashStart, const std::vector<uint16_t>& vAtoms,
                          unsigned int nMaxVisits = MAX_PROPAGATION_VISITS);
