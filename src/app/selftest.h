// Built-in self-tests run with /selftest=NAME instead of the node.
#pragma once

#include <string>

// Runs the named self-test and returns the process exit code.
int RunSelfTest(const std::string& strName);
