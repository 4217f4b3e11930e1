#include "wine/prefixo_wine.h"

#include <cstdlib>

#include "apoio/processo.h"
#include "lab/lab.h"

namespace tarvex::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void roda(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
          std::chrono::seconds limite) {
  // Killed by Filho when still running at the limit.
  Filho(Inicia(argv, amb, "/dev/null")).Espera(limite);
}

PrefixoWine::PrefixoWine() {
  fs::create_directories(pasta());
  // Both runs in a namespace of their own: nothing of Wine's set-up reaches the network.
  auto e = lab::EmRedeIsolada([&] {
    roda({"wineboot", "-i"}, ambiente(), 120s);
    // Pages go to the default browser; a prefix without Wine's own HTML engine has no such
    // association (and Wine reads classes from the machine's key only).
    roda({"wine", "reg", "add", "HKLM\\Software\\Classes\\.html", "/ve", "/d", "htmlfile", "/f"},
         ambiente(), 60s);
  });
  para();
  pronto_ = !e && fs::exists(usuario() / "Documents");
}

void PrefixoWine::para() const {
  lab::EmRedeIsolada([&] {
    roda({"wineserver", "-k"}, ambiente(), 10s);
    roda({"wineserver", "-w"}, ambiente(), 20s);
  });
}

PrefixoWine::~PrefixoWine() {
  para();
}

std::vector<std::string> PrefixoWine::ambiente() const {
  const std::string h = casa_.caminho().string();
  return {"HOME=" + h,
          "WINEPREFIX=" + pasta().string(),
          "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml=",
          "XDG_CONFIG_HOME=" + h + "/.config",
          "XDG_DATA_HOME=" + h + "/.local/share",
          "XDG_CACHE_HOME=" + h + "/.cache",
          "PATH=" + (casa_.caminho() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
          "TZ=America/Sao_Paulo"};
}

fs::path PrefixoWine::usuario() const {
  const char* u = std::getenv("USER");
  return pasta() / "drive_c/users" / (u && *u ? u : "root");
}

void PrefixoWine::documentosEm(const fs::path& pasta) const {
  fs::create_directories(pasta);
  std::error_code ec;
  fs::remove(usuario() / "Documents", ec);
  fs::create_directory_symlink(pasta, usuario() / "Documents");
}

void PrefixoWine::locaisEm(const fs::path& pasta) const {
  fs::create_directories(pasta);
  const fs::path link = usuario() / "AppData/Local/Tarvex";
  fs::create_directories(link.parent_path());
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(pasta, link);
}

fs::path PrefixoWine::registroAbrir() const {
  return casa_.caminho() / "abertos.txt";
}

void PrefixoWine::instalaXdgOpen() const {
  fs::create_directories(casa_.caminho() / "bin");
  const fs::path f = casa_.caminho() / "bin/xdg-open";
  EscreveArquivo(f, "#!/bin/sh\necho \"$@\" >> '" + registroAbrir().string() + "'\n");
  fs::permissions(f, fs::perms::owner_all);
}

}  // namespace tarvex::teste
