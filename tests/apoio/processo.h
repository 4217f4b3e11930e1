#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::teste {

// A child process (an outside peer, a tool) whose standard output the test reads line by line.
// Ended with SIGTERM, then SIGKILL, when the object goes.
class Processo {
 public:
  explicit Processo(std::vector<std::string> argv, bool calaErros = false);
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // The next line of its standard output, or nullopt after `limite` or at its end.
  std::optional<std::string> Linha(std::chrono::nanoseconds limite);
  // Waits for the exit; its status, or nullopt after `limite`.
  std::optional<int> Espera(std::chrono::nanoseconds limite);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int saida_ = -1;
  std::string buffer_;
};

// Debian's python3, which sees Debian's python3-websockets, when it is there.
std::string Python();

}  // namespace tarvex::teste
