#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvex::teste {

// The environment of a user's home at `raiz` for a program a test starts there: HOME, the XDG
// folders (the runtime one, "run", made here and private, as a session's is), the PATH and the
// zone. Nothing of the machine's own session comes along.
std::vector<std::string> AmbienteDaCasa(const std::filesystem::path& raiz);

}  // namespace tarvex::teste
