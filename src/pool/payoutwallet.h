// The node's own wallet and chain behind the payout ledger's seam.
#pragma once

#include "pool/payoutledger.h"

// Pays from this node's wallet. A payment is an ordinary wallet transaction
// to the address's key hash, annotated with its identity
// (ANNOTATION_POOL_PAYOUT) and the comment "Pool payout height N"; it
// counts as made while the wallet holds such a transaction that is not
// conflicted. A block counts while it is on the best chain. The functions
// take cs_main and the wallet's locks; none may be called holding them.
CPayoutWallet NodePayoutWallet();
