#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "base/arquivos.h"

namespace tarvex::teste {
namespace {

// The allowing entries of a file's or folder's access list: how many, and whether one lets
// everybody ("Todos") in.
struct Lista {
  DWORD entradas = 0;
  bool todos = false;
};
Lista lista(const std::filesystem::path& caminho) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Lista l;
  if (GetNamedSecurityInfoW(caminho.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &sd) != ERROR_SUCCESS) {
    return l;
  }
  l.todos = acl == nullptr;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace) ||
        static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      continue;
    }
    ++l.entradas;
    l.todos |= IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinWorldSid) != 0;
  }
  LocalFree(sd);
  return l;
}

// Documents redirected to a folder everybody reads: the data folder gets a list of its own, and
// what is in it stays the user's to read and write.
TEST(TornaPrivadoWindows, PastaQueTodosLeemFicaSoDoUsuario) {
  PastaTemporaria pasta;
  const std::filesystem::path dados = pasta / "Tarvex";
  ASSERT_EQ(CriaPastas(dados), std::nullopt);
  // Whatever the list, the user's own files stay usable.
  TornaPrivado(dados);
  EscreveArquivo(dados / "config.json", "{}");
  TornaPrivado(dados / "config.json");
  EXPECT_EQ(LeArquivo(dados / "config.json"), "{}");

  BYTE todos[SECURITY_MAX_SID_SIZE];
  DWORD n = sizeof todos;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, todos, &n));
  EXPLICIT_ACCESSW acesso{};
  acesso.grfAccessPermissions = GENERIC_READ;
  acesso.grfAccessMode = SET_ACCESS;
  acesso.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  acesso.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  acesso.Trustee.ptstrName = reinterpret_cast<LPWSTR>(todos);
  PACL aberta = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &acesso, nullptr, &aberta), ERROR_SUCCESS);
  const DWORD r =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(dados.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, aberta, nullptr);
  LocalFree(aberta);
  ASSERT_EQ(r, ERROR_SUCCESS);
  const Lista antes = lista(dados);
  if (antes.entradas != 1 || !antes.todos) {
    // Wine keeps no list of its own on this file system: it shows one made from the modes.
    GTEST_SKIP() << "the access list set is not the one read back";
  }
  TornaPrivado(dados);
  EXPECT_FALSE(lista(dados).todos);
  EscreveArquivo(dados / "config.json", "{}");
  EXPECT_FALSE(lista(dados / "config.json").todos);
  EXPECT_EQ(LeArquivo(dados / "config.json"), "{}");
}

}  // namespace
}  // namespace tarvex::teste
