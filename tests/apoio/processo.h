#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::teste {

// A child process (an outside peer, a tool) whose standard output the test reads line by line.
// Ended with SIGTERM, then SIGKILL, when the object goes. Under Wine it is a program of the
// Linux side, started through /bin/sh (Wine gives no handle to a Linux process: the shell leaves
// the pid, the output and the exit status in a folder of its own).
class Processo {
 public:
  explicit Processo(std::vector<std::string> argv, bool calaErros = false);
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // The next line of its standard output, or nullopt after `limite` or at its end.
  std::optional<std::string> Linha(std::chrono::nanoseconds limite);
  // Waits for the exit; its status (see SaiuBem), or nullopt after `limite`.
  std::optional<int> Espera(std::chrono::nanoseconds limite);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int saida_ = -1;
  std::string buffer_;
  std::string pasta_;  // Windows: the shell's folder
  size_t lidos_ = 0;   // Windows: bytes of the output file already taken
};

// Whether a status from Espera is a normal exit with code 0.
bool SaiuBem(int status);

// A path as a program of the Linux side sees it: the same path on Linux; under Wine, the Unix
// path of a Windows one (a path without a drive is taken as a Unix path already).
std::string CaminhoDeFora(const std::filesystem::path& caminho);

// A child this test started (by its pid), killed with SIGKILL and reaped when the object goes
// unless it ended first (Linux).
class Filho {
 public:
  explicit Filho(pid_t pid = -1) : pid_(pid) {}
  ~Filho();
  Filho(const Filho&) = delete;
  Filho& operator=(const Filho&) = delete;
  // Its exit code (128 + the signal when one ended it), or nullopt if it still runs after limite.
  std::optional<int> Espera(std::chrono::nanoseconds limite);
  pid_t Pid() const { return pid_; }
  bool vivo() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool fim_ = false;
  int codigo_ = -1;
};

// Starts argv[0] (looked up in PATH) with exactly the environment amb, standard input from
// /dev/null, standard output and error into the file saida (inherited when empty), and the fds
// pedidos and respostas as its fds 3 and 4 when given (not on Windows). Its pid, or -1.
pid_t Inicia(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
             const std::string& saida, int pedidos = -1, int respostas = -1);

// Debian's python3, which sees Debian's python3-websockets, when it is there.
std::string Python();

}  // namespace tarvex::teste
