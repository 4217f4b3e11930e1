#include "base/arquivos.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "apoio/pasta_temporaria.h"

namespace tarvex {
namespace {

std::vector<std::string> linhasDe(const std::string& conteudo, size_t limite = 65536) {
  teste::PastaTemporaria pasta;
  teste::EscreveArquivo(pasta / "f", conteudo);
  std::FILE* f = std::fopen((pasta / "f").c_str(), "rb");
  LeitorLinhas leitor(f, limite);
  std::vector<std::string> linhas;
  std::string_view l;
  while (leitor.Proxima(l))
    linhas.emplace_back(l);
  std::fclose(f);
  return linhas;
}

TEST(LeitorLinhas, SplitsAtLineFeedKeepingCarriageReturns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linhasDe(""), V{});
  EXPECT_EQ(linhasDe("a\r\nb\n\nc"), (V{"a\r", "b", "", "c"}));
  EXPECT_EQ(linhasDe("a\n"), V{"a"});
}

TEST(LeitorLinhas, OverLongLineEndsTheReading) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linhasDe("ab\nabcd\nx\n", 3), V{"ab"});
  EXPECT_EQ(linhasDe("ab\nabc\nx", 3), (V{"ab", "abc", "x"}));
  EXPECT_EQ(linhasDe("ab\nabcd", 3), V{"ab"});
  // Lines that cross the reader's internal blocks.
  std::string grande(65536, 'x');
  auto linhas = linhasDe("a\n" + grande + "\n" + grande + "y\nz\n");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[1], grande);
}

TEST(ErroDeArquivo, NamesVerbPathAndReason) {
  EXPECT_EQ(ErroDeArquivo("abrir", "/x/y", ENOENT), "abrir /x/y: No such file or directory");
}

}  // namespace
}  // namespace tarvex
