// What this process logged while a test ran.
#pragma once

#include <string>

// The part of debug.log written since the object was made.
class CLogWatch
{
public:
    CLogWatch();
    std::string Text() const;
    bool Has(const std::string& str) const { return Text().find(str) != std::string::npos; }

private:
    size_t nStart;
};
