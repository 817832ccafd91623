/*
 * Remembers the log's size at construction and later returns only the text past that offset.
 */
#include "common/logwatch.h"

#include "common/testfiles.h"
#include "core/log.h"

CLogWatch::CLogWatch() : nStart(ReadFileText(GetDebugLogPath()).size()) {}

std::string CLogWatch::Text() const
{
    const std::string strLog = ReadFileText(GetDebugLogPath());
    return strLog.size() > nStart ? strLog.substr(nStart) : "";
}
