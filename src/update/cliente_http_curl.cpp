/*
 * Performs one HTTP GET with a libcurl that is loaded at run time and unloaded when the request
 * ends. Obter calls obter, which sets the options and blocks in easy_perform; during that call
 * libcurl runs antesDoPedido before a request goes out and recebe when body data arrives. Both
 * callbacks share one Transferencia on obter's stack and note there why they stopped the transfer.
 * obter reads those notes before libcurl's own result, because a deliberate stop also comes back
 * as an error.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "base/biblioteca.h"
#include "base/memoria.h"
#include "base/minusculas.h"
#include "base/versao.h"
#include "update/cliente_http.h"

namespace tarvex {
namespace {

// libcurl and the thirty libraries it brings are opened for one request and closed after it: a
// check runs every six hours, the monitor in between should not carry them.
struct Curl {
  // Members are destroyed after the destructor's body, so global_cleanup still runs with the
  // library loaded.
  Biblioteca lib{"libcurl.so.4"};
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  // True only after global_init succeeded; it keeps the destructor from calling a null pointer
  // when a symbol was not found.
  bool iniciada = false;

  bool Abre() {
    if (!(lib.Pega(global_init, "curl_global_init") &&
          lib.Pega(global_cleanup, "curl_global_cleanup") &&
          lib.Pega(easy_init, "curl_easy_init") && lib.Pega(easy_cleanup, "curl_easy_cleanup") &&
          lib.Pega(easy_setopt, "curl_easy_setopt") &&
          lib.Pega(easy_getinfo, "curl_easy_getinfo") &&
          lib.Pega(easy_perform, "curl_easy_perform") &&
          lib.Pega(easy_strerror, "curl_easy_strerror") &&
          lib.Pega(slist_append, "curl_slist_append") &&
          lib.Pega(slist_free_all, "curl_slist_free_all"))) {
      return false;
    }
    iniciada = global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return iniciada;
  }
  ~Curl() {
    if (iniciada) global_cleanup();
  }
};

// The pointers are borrowed from obter and its caller, and must stay valid until easy_perform
// returns.
struct Transferencia {
  Curl* api = nullptr;
  const PedidoHttp* pedido = nullptr;
  const LeitorCorpo* leitor = nullptr;
  CURL* curl = nullptr;
  size_t lidos = 0;
  bool parouNoLimite = false;
  bool statusConferido = false;
  int status = 0;
  Erro erroDoLeitor;
  bool jaSeguro = false;
  bool voltouAHttp = false;
};

// libcurl passes 1 as the item size, so n is the byte count. CURL_WRITEFUNC_ERROR ends the
// transfer with CURLE_WRITE_ERROR.
size_t recebe(char* dados, size_t, size_t n, void* p) {
  auto& t = *static_cast<Transferencia*>(p);
  if (!t.statusConferido) {
    long codigo = 0;
    t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &codigo);
    t.status = static_cast<int>(codigo);
    t.statusConferido = true;
  }
  if (t.status != 200) return CURL_WRITEFUNC_ERROR;  // the body of another status is not read
  size_t quero = n;
  if (t.pedido->maximoCorpo > 0) {
    // Cannot wrap below zero, since lidos grows by no more than resta. With a maximum of 100 and
    // two pieces of 60, the reader gets 60, then 40, and the transfer stops.
    size_t resta = t.pedido->maximoCorpo - t.lidos;
    if (quero > resta) {
      quero = resta;
      t.parouNoLimite = true;
    }
  }
  if (quero > 0) {
    t.lidos += quero;
    if (Erro e = (*t.leitor)(std::string_view(dados, quero))) {
      t.erroDoLeitor = std::move(e);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return t.parouNoLimite ? CURL_WRITEFUNC_ERROR : n;
}

// Before each request of the exchange: once on https, a redirect may not lead back to http.
int antesDoPedido(void* p, char*, char*, int, int) {
  // Covers a chain that starts on http: http, https, http sets jaSeguro at the second request and
  // aborts the third before it is sent.
  auto& t = *static_cast<Transferencia*>(p);
  char* esquema = nullptr;
  t.api->easy_getinfo(t.curl, CURLINFO_SCHEME, &esquema);
  bool https = esquema && IguaisSemCaixaAscii(esquema, "https");
  if (t.jaSeguro && !https) {
    t.voltouAHttp = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.jaSeguro = t.jaSeguro || https;
  return CURL_PREREQFUNC_OK;
}

Resultado<int> obter(const PedidoHttp& pedido, const LeitorCorpo& leitor) {
  // Declared first so that it is destroyed last: the handle and the header list below are freed
  // through its function pointers.
  Curl api;
  if (!api.Abre()) {
    return Resultado<int>::Falha("não consegui carregar o cliente HTTP (libcurl): " +
                                 api.lib.Erro());
  }
  std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return Resultado<int>::Falha("não consegui preparar o pedido HTTP");
  CURL* c = curl.get();
  Transferencia t;
  t.api = &api;
  t.pedido = &pedido;
  t.leitor = &leitor;
  t.curl = c;
  char erro[CURL_ERROR_SIZE] = {};

  curl_slist* lista = nullptr;
  for (const auto& [nome, valor] : pedido.cabecalhos) {
    // curl_slist_append copies the text, so the temporary string may end with this statement.
    lista = api.slist_append(lista, (nome + ": " + valor).c_str());
  }
  std::unique_ptr<curl_slist, decltype(api.slist_free_all)> cabecalhos(lista, api.slist_free_all);
  std::string agente = kAgente;
  bool seguro = ComecaSemCaixaAscii(pedido.url, "https://");

  api.easy_setopt(c, CURLOPT_URL, pedido.url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  // Covers redirects and body as well; libcurl takes 0 as no time limit.
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(pedido.limite.count()));
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, seguro ? "https" : "http,https");
  api.easy_setopt(c, CURLOPT_USERAGENT, agente.c_str());
  api.easy_setopt(c, CURLOPT_HTTPHEADER, lista);
  api.easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPedacoHttp));
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, recebe);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_PREREQFUNCTION, antesDoPedido);
  api.easy_setopt(c, CURLOPT_PREREQDATA, &t);
  // The same trust store as the room's TLS: OpenSSL's variables replace the system's bundle.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) {
    api.easy_setopt(c, CURLOPT_CAINFO, f);
  }
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) api.easy_setopt(c, CURLOPT_CAPATH, d);

  CURLcode r = api.easy_perform(c);
  // The reader's error comes first, since r would only say that a write failed.
  if (t.erroDoLeitor) return Resultado<int>::Falha(*t.erroDoLeitor);
  if (t.voltouAHttp) return Resultado<int>::Falha(std::string(kVoltaAHttp));
  // With no body recebe never ran, so the status is asked for here.
  if (!t.statusConferido) {
    long codigo = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
    t.status = static_cast<int>(codigo);
  }
  // A 404 with a body ends in CURLE_WRITE_ERROR because recebe refused it, yet the result is 404.
  // A timeout has another code and stays an error.
  bool cortadoDeProposito = r == CURLE_WRITE_ERROR && (t.parouNoLimite || t.status != 200);
  if (r != CURLE_OK && !cortadoDeProposito) {
    return Resultado<int>::Falha(erro[0] ? std::string(erro) : api.easy_strerror(r));
  }
  return t.status;
}

}  // namespace

Resultado<int> Obter(const PedidoHttp& pedido, const LeitorCorpo& leitor) {
  // obter has returned, so its Curl is already destroyed and libcurl closed when the memory is
  // given back.
  Resultado<int> r = obter(pedido, leitor);
  // p11-kit, which libcurl's libraries bring, stays when libcurl is closed: its pages go.
  DevolveMemoria({"libp11-kit.so"});
  return r;
}

}  // namespace tarvex
