#include "net/handlers.h"

bool ProcessReview(CNode*, CDataStream& vRecv)
{
    vRecv.ignore(vRecv.size());
    return true;
}
