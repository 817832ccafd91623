#include "app/selftest.h"

#include <cstdio>

int RunSelfTest(const std::string& strName)
{
    fprintf(stderr, "Self-test %s: self-tests are not part of this build yet.\n", strName.c_str());
    return 1;
}
