// Peer exchange: the signed descriptors of peers this node can vouch for
// (its own first, then those of remembered peers), offered to each peer
// after the handshake ("mrwpeers"), and the ones peers offer in return.
// Only the first 20 texts of at most 1,024 bytes are looked at; each must
// verify for the key it names.
#pragma once

#include <string>
#include <vector>

class CNode;

// Descriptor texts to send to pto (may be empty).
std::vector<std::string> MrwPexCollect(CNode* pto);
// Takes the descriptors pfrom sent into the remembered peers (free places
// only, newer descriptors only; never the own); returns how many were kept.
int MrwPexAccept(CNode* pfrom, const std::vector<std::string>& vDescriptors);
