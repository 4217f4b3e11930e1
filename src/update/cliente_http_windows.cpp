// Outbound HTTP(S) on Windows through WinHTTP, synchronous. Closing a handle does not cancel a
// call under way, so the exchange's deadline is ours: every blocking call gets the time that is
// left as its timeout, and the body is read piece by piece with the clock looked at in between.
// Redirects are followed here, not by WinHTTP, to refuse https to http and count them.
// Proxies: the system's own (WinHTTP's automatic proxy, else its default setting).
#include <windows.h>
// After windows.h, which it builds on.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/alca_windows.h"
#include "base/minusculas.h"
#include "base/utf16_windows.h"
#include "base/versao.h"
#include "update/cliente_http.h"

namespace tarvex {
namespace {

using Relogio = std::chrono::steady_clock;

constexpr int kMaximoRedirecionamentos = 10;

void fechaInternet(HINTERNET h) {
  WinHttpCloseHandle(h);
}
// A WinHTTP session, connection or request.
using AlcaInternet = Alca<RegraNula<HINTERNET, fechaInternet>>;

// WinHTTP's messages live in its own module, not the system's table.
std::string textoErro(DWORD codigo) {
  if (codigo >= WINHTTP_ERROR_BASE && codigo <= WINHTTP_ERROR_LAST) {
    wchar_t* texto = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), codigo, 0,
                             reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    std::wstring s(texto ? texto : L"", n);
    LocalFree(texto);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' '))
      s.pop_back();
    if (!s.empty()) return DeUtf16(s) + " (" + std::to_string(codigo) + ")";
    return "erro do WinHTTP " + std::to_string(codigo);
  }
  return TextoErroWindows(codigo);
}

// A path without its "." and ".." segments, as a browser requests it.
std::string semPontos(const std::string& caminho) {
  size_t fimCaminho = caminho.find_first_of("?#");
  std::string resto = fimCaminho == std::string::npos ? "" : caminho.substr(fimCaminho);
  std::vector<std::string> partes;
  size_t inicio = 1;  // after the leading "/"
  const std::string so = caminho.substr(0, fimCaminho);
  bool barraNoFim = false;
  while (inicio <= so.size()) {
    size_t fim = so.find('/', inicio);
    std::string parte =
        so.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    barraNoFim = parte == "." || parte == "..";
    if (parte == "..") {
      if (!partes.empty()) partes.pop_back();
    } else if (parte != ".") {
      partes.push_back(parte);
    }
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  std::string limpo;
  for (const auto& p : partes)
    limpo += "/" + p;
  if (limpo.empty() || barraNoFim) limpo += "/";
  return limpo + resto;
}

// Where a Location header leads from url: absolute, scheme-relative, host-relative or relative
// to the current path's folder.
std::string resolve(const std::string& url, const std::string& destino) {
  size_t esquema = url.find("://");
  if (esquema == std::string::npos) return destino;
  size_t doisPontos = destino.find(':');
  size_t barra = destino.find('/');
  if (doisPontos != std::string::npos && (barra == std::string::npos || doisPontos < barra)) {
    return destino;
  }
  if (destino.rfind("//", 0) == 0) return url.substr(0, esquema + 1) + destino;
  size_t inicioCaminho = url.find('/', esquema + 3);
  std::string origem = url.substr(0, inicioCaminho);
  if (!destino.empty() && destino[0] == '/') return origem + semPontos(destino);
  std::string caminho = inicioCaminho == std::string::npos ? "/" : url.substr(inicioCaminho);
  caminho = caminho.substr(0, caminho.find_first_of("?#"));
  return origem + semPontos(caminho.substr(0, caminho.rfind('/') + 1) + destino);
}

struct Endereco {
  bool seguro = false;
  std::wstring host;
  INTERNET_PORT porta = 0;
  std::wstring caminho;  // path and query
};

Resultado<Endereco> analisa(const std::string& url) {
  std::wstring largo = ParaUtf16(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof(c);
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(largo.c_str(), static_cast<DWORD>(largo.size()), 0, &c) ||
      (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS)) {
    return Resultado<Endereco>::Falha("endereço que não é http nem https: " + url);
  }
  Endereco e;
  e.seguro = c.nScheme == INTERNET_SCHEME_HTTPS;
  e.host.assign(c.lpszHostName, c.dwHostNameLength);
  e.porta = c.nPort;
  e.caminho.assign(c.lpszUrlPath, c.dwUrlPathLength);
  // The fragment is never sent.
  std::wstring extra(c.lpszExtraInfo ? c.lpszExtraInfo : L"", c.dwExtraInfoLength);
  e.caminho += extra.substr(0, extra.find(L'#'));
  if (e.caminho.empty()) e.caminho = L"/";
  return e;
}

class Troca {
 public:
  Troca(const PedidoHttp& pedido, const LeitorCorpo& leitor)
      : pedido_(pedido), leitor_(leitor), limite_(Relogio::now() + pedido.limite) {}

  Resultado<int> Faz() {
    std::wstring agente = ParaUtf16(kAgente);
    sessao_ = WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!sessao_) {
      sessao_ = WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!sessao_) return falha(GetLastError());
    AlcaInternet sessao(sessao_);
    std::string url = pedido_.url;
    bool jaSeguro = false;
    for (int saltos = 0;; ++saltos) {
      auto endereco = analisa(url);
      if (!endereco) return Resultado<int>::Falha(endereco.erro());
      if (jaSeguro && !endereco->seguro) {
        return Resultado<int>::Falha(std::string(kVoltaAHttp));
      }
      jaSeguro = jaSeguro || endereco->seguro;
      std::string proximo;
      auto status = umPedido(endereco.valor(), proximo);
      if (!status || proximo.empty()) return status;
      if (saltos == kMaximoRedirecionamentos) {
        return Resultado<int>::Falha("mais de 10 redirecionamentos");
      }
      url = resolve(url, proximo);
    }
  }

 private:
  // Milliseconds left for the whole exchange, at least 1 while any is left; 0 when spent.
  DWORD resta() const {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite_ - Relogio::now()).count();
    if (ms <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF));
  }

  bool ajustaPrazo(HINTERNET h) const {
    DWORD ms = resta();
    if (ms == 0) return false;
    int n = static_cast<int>(ms);
    // The wait for the reply's headers has a timeout of its own, apart from the receive one.
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
    return WinHttpSetTimeouts(h, n, n, n, n);
  }

  Resultado<int> esgotado() const {
    return Resultado<int>::Falha("tempo esgotado (" + std::to_string(pedido_.limite.count()) +
                                 " ms)");
  }

  Resultado<int> falha(DWORD codigo) const {
    if (resta() == 0 || codigo == ERROR_WINHTTP_TIMEOUT) return esgotado();
    return Resultado<int>::Falha(textoErro(codigo));
  }

  // One request; a redirect leaves its Location in proximo.
  Resultado<int> umPedido(const Endereco& e, std::string& proximo) {
    if (!ajustaPrazo(sessao_)) return esgotado();
    AlcaInternet conexao(WinHttpConnect(sessao_, e.host.c_str(), e.porta, 0));
    if (!conexao.valida()) return falha(GetLastError());
    AlcaInternet pedido(WinHttpOpenRequest(conexao.h(), L"GET", e.caminho.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           e.seguro ? WINHTTP_FLAG_SECURE : 0));
    if (!pedido.valida()) return falha(GetLastError());
    DWORD sem = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(pedido.h(), WINHTTP_OPTION_DISABLE_FEATURE, &sem, sizeof(sem));
    std::wstring cabecalhos;
    for (const auto& [nome, valor] : pedido_.cabecalhos)
      cabecalhos += ParaUtf16(nome + ": " + valor + "\r\n");
    if (!cabecalhos.empty() &&
        !WinHttpAddRequestHeaders(pedido.h(), cabecalhos.c_str(),
                                  static_cast<DWORD>(cabecalhos.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return falha(GetLastError());
    }
    if (!ajustaPrazo(pedido.h())) return esgotado();
    if (!WinHttpSendRequest(pedido.h(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0) ||
        !WinHttpReceiveResponse(pedido.h(), nullptr)) {
      return falha(GetLastError());
    }
    DWORD status = 0, tamanho = sizeof(status);
    if (!WinHttpQueryHeaders(pedido.h(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &tamanho,
                             WINHTTP_NO_HEADER_INDEX)) {
      return falha(GetLastError());
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      proximo = cabecalho(pedido.h(), WINHTTP_QUERY_LOCATION);
      if (!proximo.empty()) return static_cast<int>(status);
    }
    if (status != 200) return static_cast<int>(status);  // its body is not read
    return corpo(pedido.h());
  }

  std::string cabecalho(HINTERNET pedido, DWORD qual) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(pedido, qual, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return "";
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
    if (!WinHttpQueryHeaders(pedido, qual, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
      return "";
    }
    return DeUtf16(std::wstring_view(buf.data(), bytes / sizeof(wchar_t)));
  }

  Resultado<int> corpo(HINTERNET pedido) {
    std::string buf(kPedacoHttp, '\0');
    size_t lidos = 0;
    for (;;) {
      size_t quero = kPedacoHttp;
      if (pedido_.maximoCorpo > 0) {
        if (lidos >= pedido_.maximoCorpo) break;  // the rest is not read
        quero = std::min(quero, pedido_.maximoCorpo - lidos);
      }
      if (!ajustaPrazo(pedido)) return esgotado();
      // Waits for some data, then takes only what is there: a read for more would wait for it.
      DWORD pronto = 0;
      if (!WinHttpQueryDataAvailable(pedido, &pronto)) return falha(GetLastError());
      if (pronto == 0) break;
      quero = std::min<size_t>(quero, pronto);
      DWORD n = 0;
      if (!WinHttpReadData(pedido, buf.data(), static_cast<DWORD>(quero), &n)) {
        return falha(GetLastError());
      }
      if (n == 0) break;
      lidos += n;
      if (Erro e = leitor_(std::string_view(buf.data(), n))) return Resultado<int>::Falha(*e);
    }
    return 200;
  }

  const PedidoHttp& pedido_;
  const LeitorCorpo& leitor_;
  const Relogio::time_point limite_;
  HINTERNET sessao_ = nullptr;
};

}  // namespace

Resultado<int> Obter(const PedidoHttp& pedido, const LeitorCorpo& leitor) {
  return Troca(pedido, leitor).Faz();
}

}  // namespace tarvex
