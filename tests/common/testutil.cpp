/*
 * Reads a file into a string, byte for byte, without newline translation.
 */
#include "common/testutil.h"

#include <fstream>
#include <sstream>

std::string ReadFileText(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}
