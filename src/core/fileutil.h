// Small file-system queries.
#pragma once

#include <cstdio>
#include <string>

// True when the path names an existing file or directory.
bool FileExists(const std::string& strPath);

// Size of an open file from its end position, or -1 when seeking fails. The
// file position is restored.
int GetFilesize(FILE* file);
