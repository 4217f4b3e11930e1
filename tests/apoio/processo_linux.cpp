/*
 * Starts programs with posix_spawnp and follows them by pid. Processo joins the child's standard
 * output to a pipe: Linha gathers the bytes in buffer_ and hands them out by line, while Espera
 * polls waitpid. Inicia only starts a program, and its pid can be given to a Filho, which reaps
 * it. In both classes the destructor ends a child not yet reaped, and a reaped pid is never
 * signalled, since the system may reuse it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "apoio/processo.h"

extern char** environ;

namespace tarvex::teste {

using Relogio = std::chrono::steady_clock;

Processo::Processo(std::vector<std::string> argv, bool calaErros) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry close-on-exec, so the child keeps fd 1 while both
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&acoes, fds[1], 1);
  if (calaErros) posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &acoes, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&acoes);
  // If the parent kept this write end open, read in Linha would never see the end of the output.
  close(fds[1]);
  saida_ = fds[0];
}

pid_t Inicia(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
             const std::string& saida, int pedidos, int respostas) {
  // posix_spawnp takes arrays of non-const char pointers ended by a null one, so these copies must
  // live until the call returns.
  std::vector<std::string> args = argv, env = amb;
  std::vector<char*> a, e;
  for (auto& s : args)
    a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env)
    e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  if (!saida.empty()) {
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicated from fd 1 after it is opened, so output and errors share one file offset and do
    // not overwrite each other.
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  }
  if (pedidos >= 0) posix_spawn_file_actions_adddup2(&acoes, pedidos, 3);
  if (respostas >= 0) posix_spawn_file_actions_adddup2(&acoes, respostas, 4);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &acoes, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  return pid;
}

Processo::~Processo() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    Espera(std::chrono::seconds(3));
    // Espera sets pid_ to -1 once it has reaped the child, so a positive value here means SIGTERM
    // was not enough within 3 s.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (saida_ >= 0) close(saida_);
}

std::optional<std::string> Processo::Linha(std::chrono::nanoseconds limite) {
  auto prazo = Relogio::now() + limite;
  for (;;) {
    // The buffer is looked at before the deadline, so a line already received is returned even
    // with a limit of zero.
    if (size_t lf = buffer_.find('\n'); lf != std::string::npos) {
      std::string l = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      return l;
    }
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
    if (saida_ < 0 || resta.count() <= 0) return std::nullopt;
    pollfd p{saida_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
    char b[4096];
    ssize_t n = read(saida_, b, sizeof b);
    if (n <= 0) return std::nullopt;
    buffer_.append(b, static_cast<size_t>(n));
  }
}

std::optional<int> Processo::Espera(std::chrono::nanoseconds limite) {
  auto prazo = Relogio::now() + limite;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // From here on the destructor sends no signal, and a second call returns nullopt instead of
      // the status.
      pid_ = -1;
      return status;
    }
    if (Relogio::now() > prazo) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool SaiuBem(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CaminhoDeFora(const std::filesystem::path& caminho) {
  return caminho.string();
}

std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

Filho::~Filho() {
  if (pid_ > 0 && !fim_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Filho::Espera(std::chrono::nanoseconds limite) {
  if (fim_ || pid_ <= 0) return fim_ ? std::optional<int>(codigo_) : std::nullopt;
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      fim_ = true;
      // An exit with code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
      codigo_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return codigo_;
    }
    if (std::chrono::steady_clock::now() >= fim) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tarvex::teste
