// The DNS check through the system's resolver. Its own timeout runs long (about 10 s, and a
// silent server reads as a server failure), so each lookup runs on a worker of its own and
// the deadline is ours.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <windns.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/aleatorio.h"
#include "base/hex.h"
#include "base/utf16_windows.h"
#include "monitor/sondas_windows.h"

namespace tarvex {

namespace {

constexpr std::chrono::milliseconds kLimiteConsulta{2500};

// Shared with the workers, which may outlive the check that started them.
struct Veredictos {
  std::mutex mu;
  std::condition_variable cv;
  size_t chegaram = 0;
  bool respondeu = false;
};

}  // namespace

bool dnsRespondeu(long status) {
  return status == ERROR_SUCCESS || status == DNS_ERROR_RCODE_NAME_ERROR ||
         status == DNS_INFO_NO_RECORDS;
}

bool algumNomeResponde(const std::vector<std::string>& nomes, std::chrono::milliseconds limite) {
  auto v = std::make_shared<Veredictos>();
  size_t iniciadas = 0;
  for (const std::string& nome : nomes) {
    try {
      std::thread([v, nome = ParaUtf16(nome)] {
        DNS_RECORD* registros = nullptr;
        const DNS_STATUS s =
            DnsQuery_W(nome.c_str(), DNS_TYPE_A, DNS_QUERY_NO_NETBT, nullptr, &registros, nullptr);
        if (registros) DnsRecordListFree(registros, DnsFreeRecordList);
        std::lock_guard trava(v->mu);
        ++v->chegaram;
        v->respondeu = v->respondeu || dnsRespondeu(s);
        v->cv.notify_all();
      }).detach();
      ++iniciadas;
    } catch (const std::system_error&) {
      // No thread to be had: that name counts as failed.
    }
  }
  std::unique_lock trava(v->mu);
  v->cv.wait_for(trava, limite, [&] { return v->respondeu || v->chegaram == iniciadas; });
  return v->respondeu;
}

bool dnsResponde() {
  const std::string h = Hex(BytesAleatorios(5));
  return algumNomeResponde(nomesDeTeste(h), kLimiteConsulta);
}

}  // namespace tarvex
