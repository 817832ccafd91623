// Peer exchange: the signed descriptors of peers this node can vouch for,
// offered to each peer after the handshake ("mrwpeers"), and the ones peers
// offer in return. Peer discovery fills both in; until it is part of the
// build there is nothing to offer and nothing is kept.
#pragma once

#include <string>
#include <vector>

class CNode;

// Descriptor texts to send to pto (may be empty).
std::vector<std::string> MrwPexCollect(CNode* pto);
// Takes the descriptors pfrom sent; returns how many were kept.
int MrwPexAccept(CNode* pfrom, const std::vector<std::string>& vDescriptors);
