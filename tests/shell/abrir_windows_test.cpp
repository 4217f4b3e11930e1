// The page that carries the interface's key to the browser: in the user's local data, readable
// by this user alone, replaced whole each time.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/arquivos.h"
#include "base/utf16_windows.h"
#include "shell/shell.h"

namespace tarvex::teste {
namespace {

std::string conteudo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The token data starts with a TOKEN_USER whose Sid points further into the same buffer. A SID
// takes at most 68 bytes, so 256 hold both. The text form is allocated by the system and must be
// released with LocalFree; if the conversion gives nothing, the result is an empty string.
std::wstring sidDoUsuario() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buf[256];
  DWORD tam = 0;
  GetTokenInformation(token, TokenUser, buf, sizeof buf, &tam);
  CloseHandle(token);
  LPWSTR texto = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &texto);
  std::wstring r = texto ? texto : L"";
  LocalFree(texto);
  return r;
}

TEST(Redirecionamento, PaginaPrivadaComOEnderecoEscapadoNaPastaLocalDoUsuario) {
  // The key part holds a quote, angle brackets and an ampersand, the characters that could end the
  // attribute or open a tag, so the page must carry them as character references.
  const std::string endereco = "http://127.0.0.1:47321/#k=ab\"<c>&d";
  const std::string arq = escreveRedirecionamento(endereco);
  ASSERT_FALSE(arq.empty());
  const std::filesystem::path caminho = CaminhoUtf8(arq);
  EXPECT_EQ(caminho.filename(), "tarvex-abrir.html");
  EXPECT_EQ(caminho.parent_path().filename(), "Tarvex");
  const std::string html = conteudo(caminho);
  EXPECT_NE(html.find("content=\"0;url=http://127.0.0.1:47321/#k=ab&#34;&lt;c&gt;&amp;d\""),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("ab\"<c>"), std::string::npos) << "nada sai sem escape";

  PACL lista = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  // The list is not an allocation of its own: it points into the descriptor, which must stay
  // allocated until the loop ends and is what gets freed.
  ASSERT_EQ(GetNamedSecurityInfoW(caminho.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &lista, nullptr, &descritor),
            ERROR_SUCCESS);
  // Wine keeps no descriptor of its own: it reads one back from the file's mode bits, with the
  // system account beside the owner. Nobody else may appear, whichever system answers.
  ASSERT_NE(lista, nullptr);
  bool doUsuario = false;
  for (DWORD i = 0; i < lista->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(lista, i, &ace));
    auto* entrada = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Entries of other types are passed over: the cast fits this type, and the question is who is
    // let in.
    if (entrada->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR sid = nullptr;
    ConvertSidToStringSidW(&entrada->SidStart, &sid);
    const std::wstring quem = sid ? sid : L"";
    LocalFree(sid);
    doUsuario = doUsuario || quem == sidDoUsuario();
    EXPECT_TRUE(quem == sidDoUsuario() || quem == L"S-1-5-18") << DeUtf16(quem);
  }
  // An empty list would go through the loop without a failed check, so the user's own entry is
  // required separately.
  EXPECT_TRUE(doUsuario);
  LocalFree(descritor);
}

TEST(Redirecionamento, SubstituiAPaginaAnteriorSemDeixarArquivoDeTrabalho) {
  // Port and key both differ between the two calls, so a remnant of the first page would show in
  // the second.
  const std::string primeiro = escreveRedirecionamento("http://127.0.0.1:47321/#k=velha");
  const std::string segundo = escreveRedirecionamento("http://127.0.0.1:47322/#k=nova");
  ASSERT_EQ(primeiro, segundo);
  const std::filesystem::path caminho = CaminhoUtf8(segundo);
  const std::string html = conteudo(caminho);
  EXPECT_NE(html.find("47322/#k=nova"), std::string::npos);
  EXPECT_EQ(html.find("velha"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(caminho.wstring() + L".novo"));
}

}  // namespace
}  // namespace tarvex::teste
