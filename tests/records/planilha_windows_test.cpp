// The outage log and a day's ping file held by a spreadsheet as it holds an open workbook:
// opened without sharing writes. Wine honours share modes as Windows does.
#include <gtest/gtest.h>
#include <windows.h>

#include "apoio/pasta_temporaria.h"
#include "records/dados.h"
#include "records/historico.h"
#include "records/pendentes.h"
#include "records/textos.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Opens the file as a spreadsheet does; closed when it goes.
class Segurado {
 public:
  // Sharing only reads makes another open for writing fail while this handle lives. The file must
  // already exist (OPEN_EXISTING); otherwise the handle is INVALID_HANDLE_VALUE and Segura() gives
  // false.
  explicit Segurado(const fs::path& arq)
      : h_(CreateFileW(arq.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Segurado() { Solta(); }
  bool Segura() const { return h_ != INVALID_HANDLE_VALUE; }
  // The handle is reset after closing, so the destructor does not close it again after an explicit
  // Solta().
  void Solta() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST(PlanilhaAberta, LinhasDoRegistroEsperamNoDiscoEChegamQuandoElaFecha) {
  teste::PastaTemporaria pasta;
  ASSERT_FALSE(PrepararPasta(pasta.caminho()).has_value());
  const Instante ini = *LeStamp("2024-03-05 14:07:09");
  const Queda q{ini, ini.Mais(std::chrono::seconds(30)), "Operadora", "Casa", "", ""};
  Segurado planilha(arqCsv());
  ASSERT_TRUE(planilha.Segura());
  // The log refuses writers now, so the line must show both in the count and in the pending lines
  // read back.
  GravaQueda(q);
  EXPECT_EQ(quantosPendentes(), 1u);
  EXPECT_EQ(LePendentes().size(), 1u);
  planilha.Solta();
  TentarPendentes();
  // The pending file must be gone, not just empty, and the outage must stand in the log exactly
  // once.
  EXPECT_EQ(quantosPendentes(), 0u);
  EXPECT_FALSE(fs::exists(arqPendentes()));
  ASSERT_EQ(TodasQuedas().size(), 1u);
}

TEST(PlanilhaAberta, SegundosDoDiaEsperamAoLadoEEntramQuandoElaFecha) {
  teste::PastaTemporaria pasta;
  ASSERT_FALSE(PrepararPasta(pasta.caminho()).has_value());
  const fs::path arq = pastaHistPing() / "2024-03-01.csv";
  fs::create_directories(pastaHistPing());
  teste::EscreveArquivo(arq, "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n");
  const int64_t s = LeStamp("2024-03-01 12:00:00")->UnixSeg();
  historicoPing h;
  Segurado planilha(arq);
  ASSERT_TRUE(planilha.Segura());
  // Three seconds go in but only two are expected beside the file: 12:00:02 is not there yet and
  // is looked for only after encerra.
  for (int i = 0; i < 3; ++i)
    h.adiciona(Instante::DeUnixSeg(s + i), 2, 14);
  EXPECT_EQ(teste::LeArquivo(arqEsperaDoDia(arq)),
            "2024-03-01 12:00:00;2;14\r\n2024-03-01 12:00:01;2;14\r\n");
  planilha.Solta();
  h.adiciona(Instante::DeUnixSeg(s + 3), 2, 14);
  h.encerra();
  // The waiting lines go in ahead of the newer ones, so the file stays in time order under a
  // single header.
  EXPECT_EQ(teste::LeArquivo(arq),
            "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n"
            "2024-03-01 12:00:00;2;14\r\n2024-03-01 12:00:01;2;14\r\n"
            "2024-03-01 12:00:02;2;14\r\n2024-03-01 12:00:03;2;14\r\n");
  EXPECT_FALSE(fs::exists(arqEsperaDoDia(arq)));
}

}  // namespace
}  // namespace tarvex
