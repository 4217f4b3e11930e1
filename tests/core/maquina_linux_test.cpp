// The move of the older files onto another file system (the data folder on a disk of its own),
// where no rename can carry a file: each arrives whole and only then leaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "apoio/pasta_temporaria.h"
#include "core/maquina.h"
#include "monitor/em_andamento.h"
#include "records/dados.h"
#include "records/historico.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

TEST(MigraMaquinaLinux, NoutroSistemaDeArquivosCadaArquivoECopiadoInteiroEDepoisApagado) {
  char modelo[] = "/dev/shm/tarvex-maquina-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(modelo)) GTEST_SKIP() << "sem /dev/shm";
  const fs::path dados = modelo;
  PastaTemporaria local;
  ASSERT_FALSE(PrepararPasta(dados).has_value());
  ASSERT_FALSE(PrepararPastaMaquina(local.caminho()).has_value());
  const std::string dia = std::string(cabecalhoDia()) + "2026-12-20 10:00:00;3;12\r\n";
  fs::create_directories(dados / "historico-ping");
  EscreveArquivo(dados / "historico-ping" / "2026-12-20.csv", dia);
  EscreveArquivo(dados / "queda-em-andamento.txt", "aberta");

  EXPECT_TRUE(MigraMaquina());
  EXPECT_EQ(LeArquivo(pastaHistPing() / "2026-12-20.csv"), dia);
  EXPECT_EQ(LeArquivo(arqAberta()), "aberta");
  EXPECT_FALSE(fs::exists(dados / "historico-ping"));
  EXPECT_FALSE(fs::exists(dados / "queda-em-andamento.txt"));
  // Nothing beside them: the copies were renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(pastaHistPing()), fs::directory_iterator()), 1);
  fs::remove_all(dados);
}

}  // namespace
}  // namespace tarvex
