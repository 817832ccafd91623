#include "net/pex.h"

std::vector<std::string> MrwPexCollect(CNode*)
{
    return {};
}

int MrwPexAccept(CNode*, const std::vector<std::string>&)
{
    return 0;
}
