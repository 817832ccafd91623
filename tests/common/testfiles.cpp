/*
 * Polls a file for text by reading it whole again on each check, with Eventually setting the pace
 * and the limit.
 */
#include "common/testfiles.h"

#include <fstream>
#include <sstream>

#include "common/eventually.h"

std::string ReadFileText(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

bool WaitForText(const std::string& strPath, const std::string& strText, std::chrono::milliseconds timeout)
{
    return WaitForAnyText(strPath, {strText}, timeout);
}

bool WaitForAnyText(const std::string& strPath, const std::vector<std::string>& vTexts,
                    std::chrono::milliseconds timeout)
{
    return Eventually(
        [&] {
            // Read afresh each time, so text appended since the last check, or a file created
            // meanwhile, is seen. An empty vTexts never matches.
            const std::string strText = ReadFileText(strPath);
            for (const std::string& str : vTexts)
                if (strText.find(str) != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}
