#include "base/arquivos.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"

namespace tarvex {
namespace {

std::vector<std::string> linhasDe(const std::string& conteudo, size_t limite = 65536) {
  teste::PastaTemporaria pasta;
  teste::EscreveArquivo(pasta / "f", conteudo);
  std::FILE* f = AbreParaLer(pasta / "f");
  LeitorLinhas leitor(f, limite);
  std::vector<std::string> linhas;
  std::string_view l;
  while (leitor.Proxima(l))
    linhas.emplace_back(l);
  std::fclose(f);
  return linhas;
}

TEST(LeitorLinhas, PartePeloFimDeLinhaGuardandoORetorno) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linhasDe(""), V{});
  EXPECT_EQ(linhasDe("a\r\nb\n\nc"), (V{"a\r", "b", "", "c"}));
  EXPECT_EQ(linhasDe("a\n"), V{"a"});
}

TEST(LeitorLinhas, LinhaLongaDemaisEncerraALeitura) {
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

[[maybe_unused]] std::vector<std::string> nomesEm(const std::filesystem::path& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(pasta))
    nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

#ifndef _WIN32  // a file-size limit and umask are Linux's
// Each way a replacement can fail: the folder cannot take a new file, the disk fills up, the
// rename is refused. The old content stays, nothing is left beside it, the error names the file.
TEST(SubstituiArquivo, FalhaDeixaOAnteriorESemSobras) {
  using V = std::vector<std::string>;
  const std::string grande(8192, 'n');
  teste::PastaTemporaria tmp;
  teste::EscreveArquivo(tmp / "f", "antigo");
  std::filesystem::create_directory(tmp / "d");

  Erro e = SubstituiArquivo(tmp / "f" / "alvo", {"novo"}, 0644);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, ErroDeArquivo("open", tmp / "f" / "alvo", ENOTDIR));
  EXPECT_EQ(teste::LeArquivo(tmp / "f"), "antigo");

  const std::filesystem::path alvo = tmp / "d" / "alvo";
  teste::EscreveArquivo(alvo, "antigo");
  {
    teste::LimiteDeArquivo cheio(4096);
    e = SubstituiArquivo(alvo, {"novo ", grande}, 0644);
  }
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, ErroDeArquivo("write", alvo, EFBIG));
  EXPECT_EQ(teste::LeArquivo(alvo), "antigo");
  EXPECT_EQ(nomesEm(tmp / "d"), V{"alvo"});

  std::filesystem::remove(alvo);
  std::filesystem::create_directories(alvo / "dentro");
  e = SubstituiArquivo(alvo, {"novo"}, 0644);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->rfind("rename " + alvo.string() + ": ", 0), 0u) << *e;
  EXPECT_EQ(nomesEm(tmp / "d"), V{"alvo"});
  EXPECT_EQ(nomesEm(alvo), V{"dentro"});
}
#endif

#ifndef _WIN32  // a file-size limit and umask are Linux's
// The parts make the whole new content, whatever was there, with the permission bits asked for.
TEST(SubstituiArquivo, JuntaAsPartesNoLugarDoAnterior) {
  teste::PastaTemporaria tmp;
  const std::filesystem::path alvo = tmp / "alvo";
  mode_t antes = umask(022);
  Erro e = SubstituiArquivo(alvo, {"\xEF\xBB\xBF", "", "abc"}, 0666);
  umask(antes);
  ASSERT_FALSE(e.has_value()) << *e;
  EXPECT_EQ(teste::LeArquivo(alvo),
            "\xEF\xBB\xBF"
            "abc");
  EXPECT_EQ(std::filesystem::status(alvo).permissions(), static_cast<std::filesystem::perms>(0644));

  teste::EscreveArquivo(alvo, std::string(100, 'x'));
  ASSERT_FALSE(SubstituiArquivo(alvo, {"y"}, 0644).has_value());
  EXPECT_EQ(teste::LeArquivo(alvo), "y");
  ASSERT_FALSE(SubstituiArquivo(alvo, {}, 0644).has_value());
  EXPECT_EQ(teste::LeArquivo(alvo), "");
  EXPECT_EQ(nomesEm(tmp.caminho()), std::vector<std::string>{"alvo"});
}
#endif

TEST(ErroDeArquivo, NomeiaVerboCaminhoEMotivo) {
  EXPECT_EQ(ErroDeArquivo("abrir", "/x/y", ENOENT), "abrir /x/y: No such file or directory");
}

}  // namespace
}  // namespace tarvex
