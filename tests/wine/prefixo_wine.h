#pragma once

// A Wine prefix of the tests' own, for running the Windows build's programs from the Linux side
// (the tests and benchmarks that run tarvex.exe in the lab).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"

namespace tarvex::teste {

// Runs a tool of Wine's with exactly that environment, waiting up to `limite`.
void roda(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
          std::chrono::seconds limite);

// A prefix under a temporary HOME (making one takes seconds, so one serves many programs); a
// program's "Documents" is pointed at a folder of its own before it starts.
class PrefixoWine {
 public:
  PrefixoWine();
  ~PrefixoWine();
  PrefixoWine(const PrefixoWine&) = delete;
  PrefixoWine& operator=(const PrefixoWine&) = delete;

  // Ends the prefix's wineserver and its services. Wine makes sockets in its server and reads
  // routes and pings through a service process, each in the network namespace it was started
  // in: programs of each lab must start new ones there.
  void para() const;
  bool pronto() const { return pronto_; }
  std::vector<std::string> ambiente() const;
  // The prefix itself (WINEPREFIX).
  std::filesystem::path pasta() const { return casa_.caminho() / "prefixo"; }
  // The Windows user's folder in the prefix.
  std::filesystem::path usuario() const;
  // Wine's Documents becomes `pasta` (the prefix links it to a folder outside).
  void documentosEm(const std::filesystem::path& pasta) const;
  // The program's own folder in Wine's local application data becomes `pasta` (a link).
  void locaisEm(const std::filesystem::path& pasta) const;
  // A fake xdg-open, which Wine's ShellExecute calls for an address: it records what it got.
  std::filesystem::path registroAbrir() const;
  void instalaXdgOpen() const;

 private:
  PastaTemporaria casa_;
  bool pronto_ = false;
};

}  // namespace tarvex::teste
