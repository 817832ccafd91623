// Bounds on JSON that arrives from outside (descriptors, relay messages,
// remembered peers) checked before it reaches the parser: the parser takes
// very deep nesting, but copying or printing the tree it builds recurses
// once per level and can overflow the stack.
#pragma once

#include <string>

// Whether the nesting of arrays and objects in str stays within nMaxDepth.
// Brackets inside strings are content, so strings and their escapes are
// skipped. For text that is not JSON the count may be off, but the parser
// refuses that text anyway; this only keeps deep text away from it.
bool JsonNestingWithin(const std::string& str, unsigned int nMaxDepth);
