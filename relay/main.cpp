// tarvex-relay: the room relay server. Settings by flags (see --help); stops cleanly on SIGTERM.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/versao.h"
#include "relay/config.h"
#include "relay/servidor.h"

namespace {

// Every member holds a descriptor: take all the system allows this process.
void ampliaDescritores() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cfg = tarvex::relay::LeConfigRelay(args, [](const char* n) { return std::getenv(n); });
  if (!cfg) {
    std::fprintf(stderr, "tarvex-relay: %s\n(veja --help)\n", cfg.erro().c_str());
    return 2;
  }
  if (cfg->Ajuda) {
    std::fputs(tarvex::relay::TextoAjuda().c_str(), stdout);
    return 0;
  }
  if (cfg->Versao) {
    std::printf("tarvex-relay %s\n", tarvex::kVersao);
    return 0;
  }
  ampliaDescritores();
  signal(SIGPIPE, SIG_IGN);
  // The signals are taken by sigwait below, so the network threads never see them.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  auto relay = tarvex::relay::Relay::Inicia(cfg.valor());
  if (!relay) {
    std::fprintf(stderr, "tarvex-relay: %s\n", relay.erro().c_str());
    return 1;
  }
  int sinal = 0;
  sigwait(&sinais, &sinal);
  relay.valor()->Para();
  return 0;
}
