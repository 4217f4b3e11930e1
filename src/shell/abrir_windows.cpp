// The shell's "open", and the interface opened in the browser without its key on a command line.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/alca_windows.h"
#include "base/html.h"
#include "base/move_windows.h"
#include "base/utf16_windows.h"
#include "shell/shell.h"

namespace tarvex {
namespace {

// The folder for the page: the user's local application data, else the user's temporary folder.
std::filesystem::path pastaRedirecionamento() {
  PWSTR local = nullptr;
  std::filesystem::path pasta;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local) == S_OK) {
    pasta = std::filesystem::path(local) / L"Tarvex";
  }
  CoTaskMemFree(local);
  std::error_code erro;
  if (!pasta.empty() && (std::filesystem::create_directories(pasta, erro), !erro)) return pasta;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(temp, n));
}

// A descriptor that lets the current user, and nobody else, at the file; protected, so that
// the folder's inherited entries never join it.
struct SomenteODono {
  std::vector<unsigned char> usuario, lista;
  SECURITY_DESCRIPTOR descritor{};

  bool Prepara() {
    AlcaHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Preenche())) return false;
    DWORD tam = 0;
    GetTokenInformation(token.h(), TokenUser, nullptr, 0, &tam);
    usuario.resize(tam);
    const bool ok = tam && GetTokenInformation(token.h(), TokenUser, usuario.data(), tam, &tam);
    if (!ok) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(usuario.data())->User.Sid;
    lista.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(lista.data());
    return InitializeAcl(acl, static_cast<DWORD>(lista.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descritor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descritor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descritor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
};

bool escrevePrivado(const std::filesystem::path& arq, const std::string& conteudo) {
  SomenteODono dono;
  if (!dono.Prepara()) return false;
  SECURITY_ATTRIBUTES atributos{sizeof atributos, &dono.descritor, FALSE};
  // A file of our own, made with the private descriptor (an existing one would keep its own),
  // then moved over the old page: the move keeps the descriptor.
  const std::wstring novo = arq.wstring() + L".novo";
  DeleteFileW(novo.c_str());
  AlcaHandle h(CreateFileW(novo.c_str(), GENERIC_WRITE, 0, &atributos, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valida()) return false;
  DWORD escritos = 0;
  const bool ok =
      WriteFile(h.h(), conteudo.data(), static_cast<DWORD>(conteudo.size()), &escritos, nullptr) &&
      escritos == conteudo.size();
  h.Fecha();  // before the move
  if (ok && MoveComEspera(novo.c_str(), arq.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(novo.c_str());
  return false;
}

}  // namespace

// Other local users could read a command line: the address goes into a private page that sends
// the browser on, and the page is what gets opened.
std::string escreveRedirecionamento(const std::string& endereco) {
  const std::filesystem::path pasta = pastaRedirecionamento();
  if (pasta.empty()) return "";
  const std::filesystem::path arq = pasta / L"tarvex-abrir.html";
  // A ticket that dies at first use or in a minute, never the key: the page stays in the
  // browser's history.
  const std::string e = EscapaHtml(EnderecoDeEntrada(endereco));
  const std::string pagina =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + e +
      "\"><title>Tarvex</title><a href=\"" + e + "\">Tarvex</a>\n";
  if (!escrevePrivado(arq, pagina)) return "";
  return arq.string();
}

void abrirEndereco(const std::string& endereco) {
  abrir(escreveRedirecionamento(endereco));
}

void abrir(const std::string& alvo) {
  if (alvo.empty()) return;
  // Shell extensions behind "open" may want COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", ParaUtf16(alvo).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace tarvex
