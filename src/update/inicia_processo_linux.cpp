#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "update/inicia_processo.h"

extern char** environ;

namespace tarvex {

Erro IniciaProcesso(const std::string& programa, const std::vector<std::string>& argumentos) {
  std::vector<std::string> textos{programa};
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& t : textos)
    argv.push_back(t.data());
  argv.push_back(nullptr);

  // Descriptors without close-on-exec (the web server's listening socket among them) must not
  // reach the new program: it would keep this copy's port taken.
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
  // This process holds its termination signals blocked for one watcher; the new one starts clean.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t nenhum;
  sigemptyset(&nenhum);
  posix_spawnattr_setsigmask(&atributos, &nenhum);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int r = posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), environ);
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) return "start " + programa + ": " + std::strerror(r);
  return std::nullopt;
}

}  // namespace tarvex
