// The relay against what an attacker on the internet tries: rooms made and dropped, one source
// taking every slot, forged source headers, readers that never read.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <sstream>

#include "apoio_relay.h"
#include "cru.h"

namespace tarvex::relay::teste {
namespace {

class Abuso : public testing::Test {
 protected:
  void inicia(ConfigRelay cfg) {
    cfg.PortaMetricas = 0;
    relay_ = std::make_unique<RelayTeste>(std::move(cfg));
    ASSERT_TRUE(relay_->relay);
  }
  uint64_t metrica(const std::string& nome) {
    httplib::Client c("127.0.0.1", relay_->relay->PortaMetricas());
    auto r = c.Get("/metrics");
    if (!r) return UINT64_MAX;
    std::istringstream linhas(r->body);
    std::string linha;
    while (std::getline(linhas, linha)) {
      if (linha.starts_with(nome + " ")) return std::stoull(linha.substr(nome.size() + 1));
    }
    return UINT64_MAX;
  }
  std::string porta() const { return std::to_string(relay_->porta); }

  std::unique_ptr<RelayTeste> relay_;
};

// The issue's own finding: five drop-outs filled a relay of five rooms and a real room got 503.
TEST_F(Abuso, SalasLargadasDaoLugarAUmaDeVerdade) {
  ConfigRelay cfg = ConfigTeste();
  cfg.MaxSalas = 5;
  cfg.Fios = 1;
  inicia(cfg);
  for (int i = 0; i < 8; ++i) {
    auto c = Cliente::Abre(relay_->Endereco(SalaTeste(100 + i), MembroTeste(1)));
    ASSERT_TRUE(c && c->Espera("sala")) << i;
    c->Fecha();
  }
  auto a = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(1)));
  auto b = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(2)));
  ASSERT_TRUE(a && b);
  auto boas = b->Espera("sala");
  ASSERT_TRUE(boas);
  EXPECT_EQ((*boas)["membros"].size(), 1u);
  EXPECT_GE(metrica("tarvex_relay_salas_cedidas_total"), 4u);
  EXPECT_EQ(relay_->relay->Conta().Salas, 5u);
}

TEST_F(Abuso, LimitesPorFonte) {
  struct Passo {
    std::string de;
    int sala, membro;
    std::string_view esperado;  // empty: closed unanswered
  };
  struct Caso {
    std::string nome;
    size_t ConfigRelay::*campo;
    double ConfigRelay::*real;
    std::string motivo;
    std::vector<Passo> passos;
  };
  const std::vector<Caso> casos = {
      // Two held; the third is not even read; another address is another source.
      {"conexoes",
       &ConfigRelay::ConexoesPorFonte,
       nullptr,
       "conexoes_por_fonte",
       {{"127.0.0.1", 1, 1, k101},
        {"127.0.0.1", 1, 2, k101},
        {"127.0.0.1", 1, 3, ""},
        {"127.0.0.2", 1, 3, k101}}},
      // Two new rooms an hour; a known room is no new one.
      {"salas",
       &ConfigRelay::SalasPorFonte,
       nullptr,
       "salas_por_fonte",
       {{"127.0.0.1", 1, 1, k101},
        {"127.0.0.1", 2, 1, k101},
        {"127.0.0.1", 3, 1, k429},
        {"127.0.0.1", 1, 2, k101},
        {"127.0.0.3", 3, 1, k101}}},
      // One a second, two at once.
      {"pedidos",
       nullptr,
       &ConfigRelay::PedidosPorFonte,
       "pedidos_por_fonte",
       {{"127.0.0.1", 1, 1, k101},
        {"127.0.0.1", 1, 2, k101},
        {"127.0.0.1", 1, 3, k429},
        {"127.0.0.4", 1, 3, k101}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ConfigRelay cfg = ConfigTeste();
    if (c.campo) cfg.*c.campo = 2;
    if (c.real) cfg.*c.real = 1;
    inicia(cfg);
    std::vector<std::unique_ptr<Cru>> abertas;
    for (const auto& p : c.passos) {
      abertas.push_back(std::make_unique<Cru>(p.de, relay_->porta));
      EXPECT_EQ(abertas.back()->Upgrade(SalaTeste(p.sala), p.membro), p.esperado)
          << p.de << " sala " << p.sala;
    }
    EXPECT_EQ(metrica("tarvex_relay_recusas_total{motivo=\"" + c.motivo + "\"}"), 1u);
  }
}

TEST_F(Abuso, OrigemSoDeProxyConfiavel) {
  auto cabecalhos = [](const std::string& ip) {
    return "X-Real-IP: " + ip + "\r\nX-Forwarded-For: " + ip + "\r\n";
  };
  // Untrusted: whatever the headers say, all three come from 127.0.0.1.
  ConfigRelay cfg = ConfigTeste();
  cfg.ConexoesPorFonte = 2;
  inicia(cfg);
  std::vector<std::unique_ptr<Cru>> abertas;
  for (int i = 1; i <= 3; ++i) {
    abertas.push_back(std::make_unique<Cru>("127.0.0.1", relay_->porta));
    EXPECT_EQ(
        abertas.back()->Upgrade(SalaTeste(1), i, cabecalhos("203.0.113." + std::to_string(i))),
        i < 3 ? k101 : "");
  }
  abertas.clear();

  // Trusted: its headers and its PROXY lines name the sources, which are held to the cap.
  cfg.Proxies = *LeRedes("127.0.0.1");
  inicia(cfg);
  const std::string proxy = "PROXY TCP4 198.51.100.9 127.0.0.1 5000 80\r\n";
  const std::vector<std::tuple<std::string, std::string, std::string_view>> passos = {
      {cabecalhos("203.0.113.1"), "", k101},
      {cabecalhos("203.0.113.1"), "", k101},
      {cabecalhos("203.0.113.1"), "", k429},
      {cabecalhos("203.0.113.2"), "", k101},
      {"", proxy, k101},
      {"", proxy, k101},
      {"", proxy, ""},
      {"", "PROXY TCP4 lixo\r\n", ""},
  };
  int membro = 1;
  for (const auto& [cab, antes, esperado] : passos) {
    abertas.push_back(std::make_unique<Cru>("127.0.0.1", relay_->porta));
    EXPECT_EQ(abertas.back()->Upgrade(SalaTeste(2), membro++, cab, antes), esperado)
        << cab << antes;
  }
}

// Two readers that never read and one that does, in a room where a member sends fast: the
// longest queue goes when the relay's budget is reached, the other when it passes its own cap;
// the reader that reads gets everything, and what waits never passes the budget.
TEST_F(Abuso, OrcamentoDeFilas) {
  ConfigRelay cfg = ConfigTeste();
  cfg.Fios = 1;
  cfg.MaxFila = 32 << 10;
  cfg.OrcamentoFilas = 48 << 10;
  cfg.Taxa = 1e6;
  cfg.Rajada = 1e6;
  inicia(cfg);
  auto fala = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(1)));
  auto ouve = Cliente::Abre(relay_->Endereco(SalaTeste(1), MembroTeste(2)));
  ASSERT_TRUE(fala && ouve && fala->Espera("sala") && ouve->Espera("sala"));
  Cru lento1("127.0.0.1", relay_->porta, 2048), lento2("127.0.0.1", relay_->porta, 2048);
  ASSERT_EQ(lento1.Upgrade(SalaTeste(1), 3), k101);
  ASSERT_EQ(lento2.Upgrade(SalaTeste(1), 4), k101);
  const std::string d(kLimiteEvento - 10, 'e');
  int enviados = 0;
  uint64_t maior = 0;
  for (; enviados < 6000; ++enviados) {
    ASSERT_FALSE(fala->EnviaJson({{"t", "evento"}, {"d", d + std::to_string(enviados)}}));
    if (enviados % 100 == 99) {
      maior = std::max(maior, metrica("tarvex_relay_bytes_na_fila"));
      if (metrica("tarvex_relay_conexoes") == 2) break;
    }
  }
  ++enviados;
  EXPECT_EQ(metrica("tarvex_relay_conexoes"), 2u);
  EXPECT_EQ(metrica("tarvex_relay_recusas_total{motivo=\"orcamento_de_filas\"}"), 1u);
  EXPECT_EQ(metrica("tarvex_relay_recusas_total{motivo=\"leitor_lento\"}"), 1u);
  // At most one message beyond the budget, being written.
  EXPECT_LE(maior, (48u << 10) + 2 * kLimiteMensagem);
  for (int i = 0; i < enviados; ++i) {
    auto e = ouve->Espera("evento");
    ASSERT_TRUE(e) << i << " of " << enviados;
    ASSERT_EQ((*e)["d"], d + std::to_string(i));
  }
  EXPECT_TRUE(Ate([&] { return metrica("tarvex_relay_bytes_na_fila") == 0; }, 5s));
}

}  // namespace
}  // namespace tarvex::relay::teste
