// Files the tests and benchmarks read while another process writes them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& strPath);

// Whether strText appears in the file within the time limit.
bool WaitForText(const std::string& strPath, const std::string& strText, std::chrono::milliseconds timeout);
// Whether any of vTexts appears in the file within the time limit.
bool WaitForAnyText(const std::string& strPath, const std::vector<std::string>& vTexts,
                    std::chrono::milliseconds timeout);
