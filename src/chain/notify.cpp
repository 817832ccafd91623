/*
 * Builds the one handler table on first call, handlers uninstalled.
 */
#include "chain/notify.h"

CChainNotifications& ChainNotifications()
{
    static CChainNotifications notifications;
    return notifications;
}
