#include "transport/jsonbounds.h"

bool JsonNestingWithin(const std::string& str, unsigned int nMaxDepth)
{
    unsigned int nDepth = 0;
    bool fInString = false;
    for (size_t i = 0; i < str.size(); i++) {
        const char c = str[i];
        if (fInString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                fInString = false;
        } else if (c == '"') {
            fInString = true;
        } else if (c == '[' || c == '{') {
            if (++nDepth > nMaxDepth)
                return false;
        } else if ((c == ']' || c == '}') && nDepth > 0) {
            nDepth--;
        }
    }
    return true;
}
