/*
 * Runs a child program with posix_spawnp, feeding its input and collecting its output in one poll
 * loop under a single deadline. The parent closes its copies of the child's pipe ends right after
 * the spawn, since end of file on the output could not arrive while it held one. After the loop
 * the child is reaped with waitpid, or, if still running at the deadline, killed with its process
 * group and then reaped.
 */
#include "monitor/processo_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descritor_linux.h"

extern char** environ;

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;

// Rounded up so that 0 means the deadline has passed, and capped at 60000 to fit an int; the poll
// loop asks again, so longer limits take several rounds.
int milissegundosAte(Relogio::time_point prazo) {
  auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
  if (resta < 0) return 0;
  return resta > 60000 ? 60000 : static_cast<int>(resta);
}

std::vector<std::string> ambienteCom(const std::vector<std::string>& extra) {
  std::vector<std::string> saida;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view item(*e);
    bool trocado = false;
    for (const std::string& x : extra) {
      size_t igual = x.find('=');
      // Compared up to and including the "=", so "PATH=/x" replaces PATH but not PATHEXT. An extra
      // without "=" replaces nothing and is still appended.
      if (igual != std::string::npos &&
          item.substr(0, igual + 1) == std::string_view(x).substr(0, igual + 1))
        trocado = true;
    }
    if (!trocado) saida.emplace_back(item);
  }
  saida.insert(saida.end(), extra.begin(), extra.end());
  return saida;
}

}  // namespace

Processo executaComLimite(const std::vector<std::string>& argv, std::chrono::milliseconds limite,
                          const OpcoesProcesso& opcoes) {
  Processo p;
  if (argv.empty()) return p;
  const auto prazo = Relogio::now() + limite;

  // The input goes through a socket so that a child that dies early cannot raise SIGPIPE here.
  Descritor entradaPai, entradaFilho, saidaPai, saidaFilho;
  {
    int par[2];
    if (!opcoes.entrada.empty()) {
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) return p;
      entradaPai = Descritor(par[0]);
      entradaFilho = Descritor(par[1]);
    }
    if (::pipe2(par, O_CLOEXEC) != 0) return p;
    saidaPai = Descritor(par[0]);
    saidaFilho = Descritor(par[1]);
  }

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  if (entradaFilho.fd() >= 0) {
    posix_spawn_file_actions_adddup2(&acoes, entradaFilho.fd(), 0);
  } else {
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&acoes, saidaFilho.fd(), 1);
  if (opcoes.juntaErro) {
    posix_spawn_file_actions_adddup2(&acoes, saidaFilho.fd(), 2);
  } else {
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order added, so descriptors 0 to 2 are in place before everything from
  // 3 upwards is closed.
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);

  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  // Blocked and ignored signals would otherwise carry over from the caller through exec.
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setsigdefault(&atributos, &todos);
  // Group 0 makes the child leader of a new group whose id is its pid, which kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&atributos, 0);
  posix_spawnattr_setflags(&atributos,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> amb = ambienteCom(opcoes.ambiente);
  std::vector<char*> envp;
  for (std::string& e : amb)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int erro = ::posix_spawnp(&pid, args[0], &acoes, &atributos, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  entradaFilho.Fecha();
  saidaFilho.Fecha();
  if (erro != 0) return p;
  p.iniciou = true;

  size_t escrito = 0;
  if (entradaPai.fd() >= 0) ::fcntl(entradaPai.fd(), F_SETFL, O_NONBLOCK);
  while (saidaPai.fd() >= 0) {
    int espera = milissegundosAte(prazo);
    if (espera == 0) break;
    pollfd fds[2] = {{saidaPai.fd(), POLLIN, 0}, {entradaPai.fd(), POLLOUT, 0}};
    int n = ::poll(fds, entradaPai.fd() >= 0 ? 2 : 1, espera);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (entradaPai.fd() >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(entradaPai.fd(), opcoes.entrada.data() + escrito,
                         opcoes.entrada.size() - escrito, MSG_NOSIGNAL);
      if (w > 0) escrito += static_cast<size_t>(w);
      // When the child no longer reads (EPIPE, for one), the rest of the input is given up, but
      // its output is still collected.
      if (w < 0 && errno != EAGAIN && errno != EINTR) escrito = opcoes.entrada.size();
      if (escrito >= opcoes.entrada.size()) entradaPai.Fecha();  // end of input for the child
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char bloco[4096];
      ssize_t r = ::read(saidaPai.fd(), bloco, sizeof bloco);
      if (r > 0) {
        // With limiteSaida 4096 and 4000 bytes held, a read of 200 keeps 96. Reading goes on once
        // full, because a full pipe would block the child.
        size_t cabe = opcoes.limiteSaida - std::min(opcoes.limiteSaida, p.saida.size());
        p.saida.append(bloco, std::min(cabe, static_cast<size_t>(r)));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        saidaPai.Fecha();
      }
    }
  }
  entradaPai.Fecha();

  // Output closed (or the limit passed): wait for the end, still within the limit.
  int estado = 0;
  // WNOHANG keeps the deadline in force for a child that closes its output but goes on running.
  while (true) {
    pid_t w = ::waitpid(pid, &estado, WNOHANG);
    if (w == pid) {
      // Death by a signal leaves status at -1 with estourou false.
      if (WIFEXITED(estado)) p.status = WEXITSTATUS(estado);
      return p;
    }
    if (w < 0 && errno != EINTR) return p;
    if (milissegundosAte(prazo) == 0) break;
    ::usleep(2000);
  }
  // The child has not been reaped yet, so its pid cannot have been reused for another process.
  p.estourou = true;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  return p;
}

}  // namespace tarvex
