// A file another program holds for a moment (an antivirus, the indexer) while it is replaced.
// Wine honours share modes as Windows does.
#include "base/move_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/pasta_temporaria.h"
#include "base/arquivos.h"

namespace tarvex {
namespace {

// A file opened for reading without sharing deletion, as a scanner opens one: it cannot be
// replaced while the handle is open.
class MoveComEspera : public ::testing::Test {
 protected:
  void SetUp() override {
    teste::EscreveArquivo(alvo, "velho");
    segurado = CreateFileW(alvo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(segurado, INVALID_HANDLE_VALUE);
  }
  teste::PastaTemporaria pasta;
  const std::filesystem::path alvo = pasta / "relatorio.html";
  HANDLE segurado = INVALID_HANDLE_VALUE;
};

TEST_F(MoveComEspera, SubstituiDepoisQueQuemSeguraSolta) {
  std::thread solta([h = segurado] {
    Sleep(300);
    CloseHandle(h);
  });
  Erro e = SubstituiArquivo(alvo, {"novo"}, 0644);
  solta.join();
  EXPECT_FALSE(e) << *e;
  EXPECT_EQ(teste::LeArquivo(alvo), "novo");
}

TEST_F(MoveComEspera, QuemNaoSoltaDeixaOAntigoESemTemporario) {
  Erro e = SubstituiArquivo(alvo, {"novo"}, 0644);
  CloseHandle(segurado);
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
