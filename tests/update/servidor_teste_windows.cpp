#include <windows.h>
#include <winsock2.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <filesystem>
#include <string>

#include "apoio/pasta_temporaria.h"
#include "base/aleatorio.h"
#include "base/hex.h"
#include "base/utf16_windows.h"
#include "servidor_teste.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;

// Under Wine the Linux root is drive Z:.
std::wstring doLinux(const std::string& caminho) {
  return L"Z:" + ParaUtf16(caminho);
}

}  // namespace

// The authority added to the user's roots, taken out again at the end.
struct ServidoresTeste::Plataforma {
  PCCERT_CONTEXT autoridade = nullptr;
};

ServidoresTeste::ServidoresTeste() : plataforma_(std::make_unique<Plataforma>()) {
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
  LeOQueComecou(pasta);
  if (!erro_.empty()) return;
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
  plataforma_->autoridade = ctx;
  if (raiz) CertCloseStore(raiz, 0);
}

ServidoresTeste::~ServidoresTeste() {
  // Deleting from the store also frees the context.
  if (plataforma_->autoridade) CertDeleteCertificateFromStore(plataforma_->autoridade);
  if (!pasta_.empty()) EscreveArquivo(fs::path(doLinux(pasta_)) / "fim", "");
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
