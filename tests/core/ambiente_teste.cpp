// The test binaries of the application run with a home of their own, so the settings, the
// autostart entry and the data folder they touch are never the machine's.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct Remove {
  std::string pasta;
  ~Remove() {
    std::error_code ec;
    if (!pasta.empty()) std::filesystem::remove_all(pasta, ec);
  }
};
Remove remove;

const bool casaPropria = [] {
  char modelo[] = "/tmp/tarvex-casa-XXXXXX";
  const char* casa = ::mkdtemp(modelo);
  if (!casa) return false;
  std::string c = casa;
  remove.pasta = c;
  ::setenv("HOME", c.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (c + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (c + "/.local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", c.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}();

}  // namespace
