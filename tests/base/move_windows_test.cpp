// A file another program holds for a moment (an antivirus, the indexer) while it is replaced.
// Wine honours share modes as Windows does.
#include "base/move_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/pasta_temporaria.h"
#include "base/arquivos.h"

namespace tarvex {
namespace {

// Opened for reading without sharing deletion, as a scanner opens a file: it cannot be replaced.
HANDLE segura(const std::filesystem::path& arq) {
  return CreateFileW(arq.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(MoveComEspera, SubstituiDepoisQueQuemSeguraSolta) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path alvo = pasta / "relatorio.html";
  teste::EscreveArquivo(alvo, "velho");
  HANDLE h = segura(alvo);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread solta([h] {
    Sleep(300);
    CloseHandle(h);
  });
  Erro e = SubstituiArquivo(alvo, {"novo"}, 0644);
  solta.join();
  EXPECT_FALSE(e) << *e;
  EXPECT_EQ(teste::LeArquivo(alvo), "novo");
}

TEST(MoveComEspera, QuemNaoSoltaDeixaOAntigoESemTemporario) {
  teste::PastaTemporaria pasta;
  const std::filesystem::path alvo = pasta / "relatorio.html";
  teste::EscreveArquivo(alvo, "velho");
  HANDLE h = segura(alvo);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Erro e = SubstituiArquivo(alvo, {"novo"}, 0644);
  CloseHandle(h);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("rename"), std::string::npos) << *e;
  EXPECT_EQ(teste::LeArquivo(alvo), "velho");
  int n = 0;
  for (const auto& entrada : std::filesystem::directory_iterator(pasta.caminho())) {
    (void)entrada;
    ++n;
  }
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace tarvex
