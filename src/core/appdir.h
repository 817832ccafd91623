// The data directory, where every file of the node lives.
#pragma once

#include <string>

// The data directory: strSetDataDir when set; otherwise $APPDATA/Marrowin
// when APPDATA is set; otherwise the user's application-data directory plus
// "/Marrowin" (on Linux $XDG_DATA_HOME or $HOME/.local/share), created with
// its missing parents; otherwise "." (nothing is created).
//
// With /regtest every file lives in the subfolder "regtest" of that
// directory instead.
//
// The first call that chooses a directory creates it (one level for the
// first two cases); a failure there is left for the file operations that
// follow to report, and the creation is not tried again for that path.
std::string GetAppDir();
