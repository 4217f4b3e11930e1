/*
 * Builds a started program's environment as NAME=value strings under one root folder, and first
 * makes the root's "run" folder, with access for its owner alone.
 */
#include "apoio/casa.h"

namespace tarvex::teste {

namespace fs = std::filesystem;

std::vector<std::string> AmbienteDaCasa(const fs::path& raiz) {
  fs::create_directories(raiz / "run");
  fs::permissions(raiz / "run", fs::perms::owner_all);
  const std::string r = raiz.string();
  return {"HOME=" + r,
          "XDG_CONFIG_HOME=" + r + "/.config",
          "XDG_DATA_HOME=" + r + "/.local/share",
          "XDG_RUNTIME_DIR=" + r + "/run",
          "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
          "TZ=America/Sao_Paulo"};
}

}  // namespace tarvex::teste
