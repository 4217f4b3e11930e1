// The move of the older files against Windows' own sharing rules (under Wine in the test run): a
// file that another program holds without letting it be deleted, as a sync client or an
// antivirus may, is copied but waits for a later start to go.
#include <windows.h>
// After windows.h, which it builds on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apoio/pasta_temporaria.h"
#include "core/maquina.h"
#include "records/dados.h"
#include "records/historico.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

TEST(MigraMaquinaWindows, ArquivoPresoEsperaUmInicioPosteriorEOIdFicaSemMarcaAte) {
  PastaTemporaria raiz;
  ASSERT_FALSE(PrepararPasta(raiz / "Documentos").has_value());
  ASSERT_FALSE(PrepararPastaMaquina(raiz / "Local").has_value());
  const fs::path velho = raiz / "Documentos" / "historico-ping" / "2026-12-20.csv";
  const fs::path novo = pastaHistPing() / "2026-12-20.csv";
  const std::string dia = std::string(cabecalhoDia()) + "2026-12-20 10:00:00;3;12\r\n";
  fs::create_directories(velho.parent_path());
  EscreveArquivo(velho, dia);

  HANDLE h = CreateFileW(velho.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Config c;
  c.Id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  AssumeMaquina(c);
  EXPECT_EQ(c.Id, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_TRUE(c.Maquina.empty()) << "the next start must take the same id again";
  EXPECT_FALSE(fs::exists(arqMaquina()));
  EXPECT_TRUE(fs::exists(velho));
  CloseHandle(h);

  Config depois;
  depois.Id = c.Id;
  AssumeMaquina(depois);
  EXPECT_EQ(depois.Id, c.Id);
  EXPECT_FALSE(depois.Maquina.empty());
  EXPECT_TRUE(fs::exists(arqMaquina()));
  EXPECT_FALSE(fs::exists(velho));
  EXPECT_EQ(LeArquivo(novo), dia) << "the copy of the first start is not added twice";
}

}  // namespace
}  // namespace tarvex
