// The DNS check through c-ares: one channel per name, both lookups in flight at once, each with
// its own deadline, so that "the name does not exist" can be told apart from a timeout.
#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>

#include <mutex>
#include <random>

#include "base/hex.h"
#include "monitor/sondas_linux.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLimiteConsulta{2500};

// One lookup. The initial status is a timeout, so a lookup that never reported does not count as
// answered.
struct Consulta {
  ares_channel canal = nullptr;
  bool pronta = false;
  int status = ARES_ETIMEOUT;
};

// Runs inside c-ares calls, on the thread that makes them, and keeps only the first result.
void aoResponder(void* arg, int status, int, hostent*) {
  auto* c = static_cast<Consulta*>(arg);
  if (c->pronta) return;
  c->pronta = true;
  c->status = status;
}

std::string hexAleatorio(size_t bytes) {
  std::string b(bytes, '\0');
  // A short read counts as a failure too, and the whole buffer is then filled from random_device.
  if (::getrandom(b.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
    std::random_device rd;
    for (char& c : b)
      c = static_cast<char>(rd());
  }
  return Hex(b);
}

}  // namespace

// "No such name" and "no such record" count as answers, since a DNS server had to reply to say so.
bool dnsRespondeu(int statusAres) {
  return statusAres == ARES_SUCCESS || statusAres == ARES_ENOTFOUND || statusAres == ARES_ENODATA;
}

bool algumNomeResponde(const std::vector<std::string>& nomes, milliseconds limite) {
  static std::once_flag iniciada;
  std::call_once(iniciada, [] { ares_library_init(ARES_LIB_INIT_ALL); });

  const auto prazo = Relogio::now() + limite;
  // Sized once and never resized: c-ares holds pointers to the elements until the channels are
  // destroyed.
  std::vector<Consulta> consultas(nomes.size());
  for (size_t i = 0; i < nomes.size(); ++i) {
    ares_options opcoes{};
    opcoes.flags = ARES_FLAG_NOSEARCH;  // the names are complete: no search-list suffixes
    if (ares_init_options(&consultas[i].canal, &opcoes, ARES_OPT_FLAGS) != ARES_SUCCESS) {
      consultas[i].canal = nullptr;
      // Marked as done with the timeout status still in place, so the loop skips this name and it
      // counts as failed.
      consultas[i].pronta = true;
      continue;
    }
    // The callback may run before this call returns, which is why the loop looks at the results
    // before it waits.
    ares_gethostbyname(consultas[i].canal, nomes[i].c_str(), AF_INET, aoResponder, &consultas[i]);
  }

  bool respondeu = false;
  while (true) {
    size_t abertas = 0;
    for (const Consulta& c : consultas) {
      if (c.pronta && dnsRespondeu(c.status)) respondeu = true;
      if (!c.pronta) ++abertas;
    }
    if (respondeu || abertas == 0) break;
    auto resta = prazo - Relogio::now();
    if (resta <= Relogio::duration::zero()) break;

    std::vector<pollfd> fds;
    std::vector<size_t> dono;
    // Rounded up, so that a remaining 0.4 ms becomes 1 ms, not 0.
    int espera = static_cast<int>(std::chrono::ceil<milliseconds>(resta).count());
    for (size_t i = 0; i < consultas.size(); ++i) {
      Consulta& c = consultas[i];
      if (c.pronta) continue;
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int mapa = ares_getsock(c.canal, socks, ARES_GETSOCK_MAXNUM);
      for (int k = 0; k < ARES_GETSOCK_MAXNUM; ++k) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(mapa, k)) ev |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mapa, k)) ev |= POLLOUT;
        if (ev == 0) continue;
        fds.push_back({socks[k], ev, 0});
        dono.push_back(i);
      }
      timeval maximo{espera / 1000, (espera % 1000) * 1000}, t{};
      if (timeval* prox = ares_timeout(c.canal, &maximo, &t)) {
        // Also rounded up: 1500 µs becomes 2 ms, so poll does not wake just before the c-ares
        // timer is due. The shortest wait among the channels wins.
        int ms = static_cast<int>(prox->tv_sec * 1000 + (prox->tv_usec + 999) / 1000);
        if (ms < espera) espera = ms;
      }
    }
    ::poll(fds.data(), fds.size(), espera < 1 ? 1 : espera);
    for (size_t k = 0; k < fds.size(); ++k) {
      Consulta& c = consultas[dono[k]];
      // A channel can own several sockets, and an earlier one in this pass may have finished its
      // lookup.
      if (c.pronta) continue;
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and finds
      // the failure itself.
      ares_socket_t ler =
          (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[k].fd : ARES_SOCKET_BAD;
      ares_socket_t escrever = (fds[k].revents & POLLOUT) ? fds[k].fd : ARES_SOCKET_BAD;
      if (ler != ARES_SOCKET_BAD || escrever != ARES_SOCKET_BAD)
        ares_process_fd(c.canal, ler, escrever);
    }
    for (Consulta& c : consultas) {  // c-ares' own retries and timeouts
      if (!c.pronta) ares_process_fd(c.canal, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
  }
  // Destroying a channel calls aoResponder for a pending lookup, so consultas must still exist
  // here. The verdict is already settled and does not change.
  for (Consulta& c : consultas) {
    if (c.canal) ares_destroy(c.canal);  // ends the lookup still in flight
  }
  return respondeu;
}

bool dnsResponde() {
  const std::string h = hexAleatorio(5);
  return algumNomeResponde(nomesDeTeste(h), kLimiteConsulta);
}

}  // namespace tarvex
