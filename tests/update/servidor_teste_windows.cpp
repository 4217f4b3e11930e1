#include <windows.h>
#include <winsock2.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "base/aleatorio.h"
#include "base/hex.h"
#include "base/utf16_windows.h"
#include "servidor_teste.h"
#include "update/cliente_http.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;

// Under Wine the Linux root is drive Z:.
std::wstring doLinux(const std::string& caminho) {
  return L"Z:" + ParaUtf16(caminho);
}

std::string obtem(const std::string& url) {
  PedidoHttp p;
  p.url = url;
  p.limite = std::chrono::seconds(10);
  std::string corpo;
  auto r = Obter(p, [&](std::string_view pedaco) -> Erro {
    corpo.append(pedaco);
    return std::nullopt;
  });
  return r && r.valor() == 200 ? corpo : "";
}

}  // namespace

ServidoresTeste::ServidoresTeste() {
  // Wine hands a Linux program no pipes for its standard streams: files in a folder of its own.
  pasta_ = "/tmp/tarvex-servidor-" + Hex(BytesAleatorios(8));
  const std::wstring python = doLinux("/usr/bin/python3");
  std::wstring linha = L"\"" + python + L"\" \"" +
                       ParaUtf16(std::string(TARVEX_FONTES) + "/tests/update/servidor_teste.py") +
                       L"\" \"" + ParaUtf16(pasta_) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(python.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    erro_ = "CreateProcessW python3: " + TextoErroWindows(GetLastError());
    pasta_.clear();
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const fs::path pasta(doLinux(pasta_));
  if (!Ate([&] { return fs::exists(pasta / "portas.json") || fs::exists(pasta / "erro.txt"); },
           std::chrono::seconds(30))) {
    erro_ = "os servidores não começaram em 30 s";
    return;
  }
  auto j = nlohmann::json::parse(LeArquivo(pasta / "portas.json"), nullptr, false);
  if (!j.is_object()) {
    erro_ = "os servidores não começaram: " + LeArquivo(pasta / "erro.txt");
    return;
  }
  for (const char* nome : {"claro", "seguro", "estranho", "nome"})
    portas_[nome] = j.value(nome, 0);
  chavePublica_ = LeArquivo(pasta / "editor.pem");
  std::string der = LeArquivo(pasta / "ca.der");
  // The registry's own store: Wine's system "Root" store keeps what is added in memory only.
  HCERTSTORE raiz = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  PCCERT_CONTEXT ctx = nullptr;
  if (!raiz || der.empty() ||
      !CertAddEncodedCertificateToStore(
          raiz, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &ctx)) {
    erro_ = "não consegui confiar na autoridade de teste: " + TextoErroWindows(GetLastError());
  }
  autoridade_ = ctx;
  if (raiz) CertCloseStore(raiz, 0);
}

ServidoresTeste::~ServidoresTeste() {
  // Deleting from the store also frees the context.
  if (autoridade_) CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(autoridade_));
  if (!pasta_.empty()) EscreveArquivo(fs::path(doLinux(pasta_)) / "fim", "");
}

std::string ServidoresTeste::Base(const std::string& servidor) const {
  auto i = portas_.find(servidor);
  int porta = i == portas_.end() ? 0 : i->second;
  return std::string(servidor == "claro" ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(porta) + "/";
}

int ServidoresTeste::Pedidos(const std::string& servidor) const {
  auto j = nlohmann::json::parse(obtem(Base("claro") + "contagem"), nullptr, false);
  return j.is_object() ? j.value(servidor, 0) : -1;
}

void ServidoresTeste::AbrePortao(const std::string& nome) const {
  obtem(Base("claro") + "abre/" + nome);
}

ServidoresTeste& Servidores() {
  static ServidoresTeste servidores;
  return servidores;
}

std::string Carga(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

int PortaFechada() {
  WSADATA w;
  WSAStartup(MAKEWORD(2, 2), &w);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int n = sizeof a;
  int porta = 0;
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    porta = ntohs(a.sin_port);
  }
  if (s != INVALID_SOCKET) closesocket(s);
  return porta;
}

}  // namespace tarvex::teste
