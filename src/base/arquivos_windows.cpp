#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/acesso.h"
#include "base/alca_windows.h"
#include "base/arquivos.h"
#include "base/move_windows.h"

namespace tarvex {

namespace {

// Binary always: the C library's text mode would turn every LF into CR LF.
constexpr int kEscrita = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;

int abre(const std::filesystem::path& caminho, int flags) {
  int fd = -1;
  if (_wsopen_s(&fd, caminho.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return fd;
}

bool escreveTudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned parte =
        bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
    const int n = _write(fd, bytes.data(), parte);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The errno closest to a Windows error, for the message.
int errnoDe(DWORD erro) {
  switch (erro) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EACCES;
  }
}

bool ePasta(const std::filesystem::path& caminho) {
  const DWORD a = GetFileAttributesW(caminho.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Erro SubstituiArquivo(const std::filesystem::path& caminho,
                      std::initializer_list<std::string_view> partes, unsigned) {
  // The process id and a count make the name this call's own: two writers never share one, and
  // a name left by a run that died is passed over.
  static std::atomic<unsigned> serie{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    temp = caminho;
    temp += "." + std::to_string(_getpid()) + "-" + std::to_string(serie++) + ".tmp";
    fd = abre(temp, kEscrita | _O_EXCL);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return ErroDeArquivo("open", caminho, errno);

  const char* verbo = nullptr;
  for (std::string_view parte : partes) {
    if (!escreveTudo(fd, parte)) {
      verbo = "write";
      break;
    }
  }
  // On the disk before the rename: a power cut then leaves the old file or the whole new one.
  if (!verbo && _commit(fd) != 0) verbo = "fsync";
  int erro = errno;
  if (_close(fd) != 0 && !verbo) {
    verbo = "close";
    erro = errno;
  }
  if (!verbo && !MoveComEspera(temp.c_str(), caminho.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    verbo = "rename";
    erro = errnoDe(GetLastError());
  }
  if (!verbo) return std::nullopt;
  _wunlink(temp.c_str());
  return ErroDeArquivo(verbo, caminho, erro);
}

std::FILE* AbreParaLer(const std::filesystem::path& caminho) {
  return _wfopen(caminho.c_str(), L"rbN");
}

namespace {

// This user's account, from the process's token; empty when it cannot be read.
std::vector<BYTE> esteUsuario() {
  AlcaHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Preenche())) return {};
  DWORD n = 0;
  GetTokenInformation(token.h(), TokenUser, nullptr, 0, &n);
  std::vector<BYTE> buf(n);
  const bool ok = n > 0 && GetTokenInformation(token.h(), TokenUser, buf.data(), n, &n);
  if (!ok) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
}

QuemAcessa quem(PSID sid, PSID usuario) {
  if (usuario && EqualSid(sid, usuario)) return QuemAcessa::EsteUsuario;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return QuemAcessa::Sistema;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return QuemAcessa::Administradores;
  if (IsWellKnownSid(sid, WinCreatorOwnerSid)) return QuemAcessa::Criador;
  return QuemAcessa::Outro;
}

std::optional<std::vector<EntradaAcesso>> entradas(const ACL* acl, PSID usuario) {
  if (!acl) return std::nullopt;
  constexpr ACCESS_MASK kLer = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  std::vector<EntradaAcesso> lista;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), i, &ace)) return std::nullopt;
    const auto* cab = static_cast<const ACE_HEADER*>(ace);
    if (cab->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      lista.push_back({quem(&a->SidStart, usuario), true, (a->Mask & kLer) != 0});
    } else if (cab->AceType == ACCESS_DENIED_ACE_TYPE) {
      lista.push_back({QuemAcessa::Outro, false, true});
    } else {
      // An entry of a kind this does not read may let anybody in.
      lista.push_back({QuemAcessa::Outro, true, true});
    }
  }
  return lista;
}

}  // namespace

// Where Documents is not private (a shared or network folder it was redirected to), the same
// intent as the permission bits: a list of its own, not inherited, that lets in only this user,
// the system and the administrators, passed on to what is inside.
void TornaPrivado(const std::filesystem::path& caminho) {
  std::vector<BYTE> usuario = esteUsuario();
  if (usuario.empty()) return;
  PACL atual = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(caminho.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &atual, nullptr, &sd) != ERROR_SUCCESS) {
    return;
  }
  const bool privado = SoEsteUsuarioLe(entradas(atual, usuario.data()));
  LocalFree(sd);
  if (privado) return;
  BYTE sistema[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD ns = sizeof sistema, na = sizeof admins;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sistema, &ns) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &na)) {
    return;
  }
  EXPLICIT_ACCESSW acesso[3] = {};
  PSID quem[3] = {usuario.data(), sistema, admins};
  for (int i = 0; i < 3; ++i) {
    acesso[i].grfAccessPermissions = GENERIC_ALL;
    acesso[i].grfAccessMode = SET_ACCESS;
    acesso[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    acesso[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    acesso[i].Trustee.ptstrName = static_cast<LPWSTR>(quem[i]);
  }
  PACL nova = nullptr;
  if (SetEntriesInAclW(3, acesso, nullptr, &nova) != ERROR_SUCCESS) return;
  SetNamedSecurityInfoW(const_cast<wchar_t*>(caminho.c_str()), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nova, nullptr);
  LocalFree(nova);
}

Erro CriaPastas(const std::filesystem::path& pasta) {
  if (pasta.empty()) return std::nullopt;
  if (GetFileAttributesW(pasta.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (ePasta(pasta)) return std::nullopt;
    return ErroDeArquivo("mkdir", pasta, ENOTDIR);
  }
  // A drive's root ("C:\") or a share's is never made, only found.
  if (pasta.has_relative_path() && pasta.has_parent_path() && pasta.parent_path() != pasta) {
    if (Erro e = CriaPastas(pasta.parent_path())) return e;
  }
  if (!CreateDirectoryW(pasta.c_str(), nullptr)) {
    const DWORD erro = GetLastError();
    // Another process may have made it meanwhile.
    if (erro == ERROR_ALREADY_EXISTS && ePasta(pasta)) return std::nullopt;
    return ErroDeArquivo("mkdir", pasta, erro == ERROR_ALREADY_EXISTS ? EEXIST : errnoDe(erro));
  }
  return std::nullopt;
}

std::optional<ArquivoEscrita> ArquivoEscrita::Abre(const std::filesystem::path& caminho, Modo modo,
                                                   unsigned, std::string* erro) {
  // _O_CREAT | _O_EXCL is CREATE_NEW, which fails on any existing name, a link's included.
  const int fd = abre(caminho, kEscrita | (modo == Modo::Anexar ? _O_APPEND
                                           : modo == Modo::Novo ? _O_EXCL
                                                                : _O_TRUNC));
  if (fd < 0) {
    if (erro) *erro = ErroDeArquivo("open", caminho, errno);
    return std::nullopt;
  }
  return ArquivoEscrita(fd);
}

ArquivoEscrita& ArquivoEscrita::operator=(ArquivoEscrita&& outro) noexcept {
  if (this != &outro) {
    Fecha();
    fd_ = std::exchange(outro.fd_, -1);
  }
  return *this;
}

std::optional<uint64_t> ArquivoEscrita::Tamanho() const {
  struct _stat64 st {};
  if (fd_ < 0 || _fstat64(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool ArquivoEscrita::Trunca(uint64_t tamanho) {
  return fd_ >= 0 && _chsize_s(fd_, static_cast<__int64>(tamanho)) == 0;
}

bool ArquivoEscrita::Sincroniza() {
  return fd_ >= 0 && _commit(fd_) == 0;
}

bool ArquivoEscrita::Escreve(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return escreveTudo(fd_, bytes);
}

bool ArquivoEscrita::Fecha() {
  if (fd_ < 0) return true;
  int fd = std::exchange(fd_, -1);
  return _close(fd) == 0;
}

bool MoveSemSubstituir(const std::filesystem::path& de, const std::filesystem::path& para) {
  // Without MOVEFILE_COPY_ALLOWED another volume fails instead of leaving half a copy.
  return MoveComEspera(de.c_str(), para.c_str(), 0);
}

}  // namespace tarvex
