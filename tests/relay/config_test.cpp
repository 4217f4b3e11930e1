/*
 * Checks how the relay turns command-line arguments and environment variables into its
 * configuration. Most tests pass LeConfigRelay an argument list and a made-up environment, then
 * read the resulting fields or expect a refusal; the real environment is never consulted here.
 * Durations and the help text are also tested directly, and one test feeds in the command line
 * from the packaged systemd unit, so that file and the parser have to change together.
 */
#include "relay/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace tarvex::relay {
namespace {

using namespace std::chrono_literals;

// Stands in for getenv: a missing name gives nullptr, which differs from a variable set to "". The
// returned pointer refers to the map held inside the function object, so it is valid only while
// that object lives.
std::function<const char*(const char*)> ambiente(std::map<std::string, std::string> m) {
  return [m = std::move(m)](const char* nome) -> const char* {
    auto it = m.find(nome);
    return it == m.end() ? nullptr : it->second.c_str();
  };
}

TEST(ConfigRelay, Padroes) {
  auto c = LeConfigRelay({}, ambiente({}));
  ASSERT_TRUE(c) << c.erro();
  EXPECT_EQ(c->Host, "127.0.0.1");
  EXPECT_EQ(c->Porta, 8765);
  EXPECT_EQ(c->Intervalo, 20s);
  EXPECT_EQ(c->Expiracao, std::chrono::hours(24 * 30));
  EXPECT_TRUE(c->Certificado.empty());
  EXPECT_FALSE(c->Ajuda);
}

// The address and the interval are set in both places and the flag's value must win. The expiry
// comes from the environment alone, so 2d has to arrive as 48 hours. Both spellings, "--flag
// value" and "--flag=value", are used, and the brackets around ::1 do not end up in Host.
TEST(ConfigRelay, FlagsVencemAmbiente) {
  auto c = LeConfigRelay({"--escuta", "[::1]:9000", "--intervalo=500ms", "--max-salas", "7",
                          "--verboso", "--taxa", "2.5"},
                         ambiente({{"TARVEX_RELAY_ESCUTA", "0.0.0.0:1"},
                                   {"TARVEX_RELAY_EXPIRACAO", "2d"},
                                   {"TARVEX_RELAY_INTERVALO", "9s"}}));
  ASSERT_TRUE(c) << c.erro();
  EXPECT_EQ(c->Host, "::1");
  EXPECT_EQ(c->Porta, 9000);
  EXPECT_EQ(c->Intervalo, 500ms);
  EXPECT_EQ(c->Expiracao, std::chrono::hours(48));
  EXPECT_EQ(c->MaxSalas, 7u);
  EXPECT_TRUE(c->Verboso);
  EXPECT_DOUBLE_EQ(c->Taxa, 2.5);
  EXPECT_TRUE(LeConfigRelay({"-h"}, ambiente({}))->Ajuda);
}

TEST(ConfigRelay, RecusaValoresRuins) {
  // Several cases sit just past a limit or break the form: 70000 does not fit a 16-bit port, 499ms
  // is one below the 500ms accepted above, "--intervalo" ends without its value, and "--verboso"
  // takes none.
  const std::vector<std::vector<std::string>> casos = {
      {"--escuta", "semporta"},
      {"--escuta", "h:70000"},
      {"--intervalo", "499ms"},
      {"--intervalo", "20x"},
      {"--expiracao", ""},
      {"--max-conexoes", "0"},
      {"--fios", "0"},
      {"--fios", "1025"},
      {"--taxa", "-1"},
      {"--taxa", "nan"},
      {"--porta", "1"},
      {"--intervalo"},
      {"--verboso=1"},
      {"--certificado", "c.pem"},
      {"--max-salas", "12abc"},
      {"--metricas", "0.0.0.0:9100"},
      {"--metricas", "10.0.0.1:9100"},
      {"--metricas", "[::]:9100"},
      {"--metricas", "127.0.0.1:99999"},
  };
  for (const auto& args : casos) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_FALSE(LeConfigRelay(args, ambiente({})));
  }
  // An unusable environment value is an error too, not a silent return to the default, and the
  // message must name the variable.
  auto c = LeConfigRelay({}, ambiente({{"TARVEX_RELAY_FOLGA", "muito"}}));
  ASSERT_FALSE(c);
  EXPECT_NE(c.erro().find("TARVEX_RELAY_FOLGA"), std::string::npos);
}

TEST(ConfigRelay, MetricasSoNoLoopback) {
  EXPECT_FALSE(LeConfigRelay({}, ambiente({}))->PortaMetricas);
  const std::vector<std::tuple<std::string, std::string, uint16_t>> casos = {
      {"9100", "127.0.0.1", 9100},
      {"127.0.0.2:9101", "127.0.0.2", 9101},
      {"[::1]:9102", "::1", 9102}};
  for (const auto& [valor, host, porta] : casos) {
    auto c = LeConfigRelay({"--metricas", valor}, ambiente({}));
    ASSERT_TRUE(c) << valor << ": " << c.erro();
    EXPECT_EQ(c->HostMetricas, host) << valor;
    EXPECT_EQ(c->PortaMetricas, std::optional<uint16_t>(porta)) << valor;
  }
  EXPECT_EQ(LeConfigRelay({}, ambiente({{"TARVEX_RELAY_METRICAS", "9103"}}))->PortaMetricas,
            std::optional<uint16_t>(9103));
}

// A number without a unit counts as seconds. Signs, fractions, spaces and unknown units are
// refused, and so is a number too large for 64 bits.
TEST(ConfigRelay, Duracoes) {
  EXPECT_EQ(LeDuracao("250ms"), Duracao(250ms));
  EXPECT_EQ(LeDuracao("20"), Duracao(20s));
  EXPECT_EQ(LeDuracao("10m"), Duracao(10min));
  EXPECT_EQ(LeDuracao("2h"), Duracao(2h));
  EXPECT_EQ(LeDuracao("30d"), Duracao(std::chrono::hours(720)));
  for (std::string_view ruim : {"", "s", "-1s", "1.5s", "1 s", "1w", "99999999999999999999"}) {
    EXPECT_FALSE(LeDuracao(ruim)) << ruim;
  }
}

TEST(ConfigRelay, AjudaCitaCadaFlag) {
  std::string t = TextoAjuda();
  for (std::string_view f :
       {"--escuta", "--certificado", "--chave", "--intervalo", "--folga", "--expiracao", "--fios",
        "--max-conexoes", "--max-salas", "--taxa", "--expiracao-sem-encontro", "--orcamento-filas",
        "--conexoes-por-fonte", "--salas-por-fonte", "--pedidos-por-fonte", "--proxies"}) {
    EXPECT_NE(t.find(f), std::string::npos) << f;
  }
}

// The shipped unit's command line is one the relay takes, trusting the local proxy.
TEST(ConfigRelay, UnidadeDoSystemd) {
  // Three steps up from this source file lead to the root of the tree, where packaging/ lives.
  std::ifstream f(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                  "packaging/relay/tarvex-relay.service");
  std::string linha;
  std::vector<std::string> args;
  while (std::getline(f, linha)) {
    if (!linha.starts_with("ExecStart=")) continue;
    // Skips the ten characters of "ExecStart=" and splits on whitespace alone, so a quoted
    // argument containing spaces would come out in pieces.
    std::istringstream palavras(linha.substr(10));
    for (std::string p; palavras >> p;)
      args.push_back(p);
  }
  // Also fails when the unit could not be opened, since args is then empty. The first word is the
  // program's path, left out of the call below.
  ASSERT_GT(args.size(), 1u);
  auto c = LeConfigRelay({args.begin() + 1, args.end()}, ambiente({}));
  ASSERT_TRUE(c) << c.erro();
  EXPECT_TRUE(Contem(c->Proxies, boost::asio::ip::make_address("127.0.0.1")));
  // An outside address must not match, which a unit trusting every source would fail.
  EXPECT_FALSE(Contem(c->Proxies, boost::asio::ip::make_address("192.0.2.1")));
}

TEST(ConfigRelay, LimitesNovos) {
  // The proxy list is split at commas and mixes a network with a single address, giving two
  // entries.
  auto c = LeConfigRelay({"--conexoes-por-fonte", "5", "--pedidos-por-fonte=0.5", "--proxies",
                          "10.0.0.0/8,::1", "--expiracao-sem-encontro", "2m"},
                         ambiente({{"TARVEX_RELAY_SALAS_POR_FONTE", "7"},
                                   {"TARVEX_RELAY_ORCAMENTO_FILAS", "1000000"}}));
  ASSERT_TRUE(c) << c.erro();
  EXPECT_EQ(c->ConexoesPorFonte, 5u);
  EXPECT_DOUBLE_EQ(c->PedidosPorFonte, 0.5);
  EXPECT_EQ(c->SalasPorFonte, 7u);
  EXPECT_EQ(c->OrcamentoFilas, 1000000u);
  EXPECT_EQ(c->ExpiracaoSemEncontro, 2min);
  EXPECT_EQ(c->Proxies.size(), 2u);
  EXPECT_TRUE(LeConfigRelay({}, ambiente({}))->Proxies.empty());
  // A /40 prefix is longer than the 32 bits of an IPv4 address, and a host name is not accepted as
  // a proxy.
  for (std::vector<std::string> ruim : {std::vector<std::string>{"--expiracao-sem-encontro", "11m"},
                                        {"--proxies", "nginx"},
                                        {"--proxies", "10.0.0.0/40"},
                                        {"--conexoes-por-fonte", "0"}}) {
    EXPECT_FALSE(LeConfigRelay(ruim, ambiente({}))) << ruim[0] << " " << ruim[1];
  }
}

}  // namespace
}  // namespace tarvex::relay
