// The Windows probes' own pieces, against the real calls (under Wine, in a network namespace
// that holds only the loopback).
#include "monitor/sondas_windows.h"

#include <gtest/gtest.h>

#include "monitor/leitor_wifi.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

TEST(SondasWindows, DnsRespondeuSoQuandoUmServidorResponde) {
  for (long s : {0L, 9003L, 9501L})  // found, no such name, no address of that kind
    EXPECT_TRUE(dnsRespondeu(s)) << s;
  for (long s : {9002L, 9005L, 1460L, 1222L, 9001L, 14L})  // server failure, refused, timeout...
    EXPECT_FALSE(dnsRespondeu(s)) << s;
}

TEST(SondasWindows, ExecutaEscondidoCapturaSaidaEStatus) {
  ProcessoEscondido p = executaEscondido(L"cmd /c \"echo ola& exit 7\"", 10s);
  EXPECT_TRUE(p.iniciou);
  EXPECT_FALSE(p.estourou);
  EXPECT_EQ(p.status, 7);
  EXPECT_EQ(p.saida, "ola\r\n");

  p = executaEscondido(L"cmd /c \"echo 0123456789\"", 10s, 4);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.saida, "0123");

  EXPECT_FALSE(executaEscondido(L"C:\\nao\\existe.exe", 1s).iniciou);
}

TEST(SondasWindows, ExecutaEscondidoMataNoLimite) {
  // cmd waits for its child (thirty pings of the loopback, a second apart): both live in the
  // job that the limit kills.
  const auto inicio = std::chrono::steady_clock::now();
  ProcessoEscondido p = executaEscondido(L"cmd /c \"echo pronto& ping -n 30 127.0.0.1 >nul\"", 1s);
  EXPECT_TRUE(p.iniciou);
  EXPECT_TRUE(p.estourou);
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.saida, "pronto\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s) << "o limite vale";
}

TEST(SondasWindows, PingRotasEWifiSoComOLoopback) {
  EXPECT_GE(pingUm("127.0.0.1", 1000ms), 0);
  EXPECT_GE(pingUm("::ffff:127.0.0.1", 1000ms), 0);
  EXPECT_EQ(pingUm("2001:db8::1", 1000ms), -1);
  EXPECT_EQ(pingUm("localhost", 1000ms), -1);
  EXPECT_EQ(pingUm("10.200.9.9", 300ms), -1) << "sem rota";
  EXPECT_EQ(pingarPadrao({"", "sem-gateway", "127.0.0.1"}, 1000ms).size(), 3u);

  ASSERT_TRUE(tabelaDeRotas());
  EXPECT_FALSE(rotaPadraoFisica());
  EXPECT_EQ(gatewayPadrao(), "");
  EXPECT_FALSE(vpnAtiva());
  EXPECT_EQ(pingForaDaVpn(300ms), -2);
  // No wireless adapter here: nothing, and in time.
  EXPECT_EQ(nomeRede(), (std::pair<std::string, std::string>{"", ""}));
}

// Wine has no WLAN service: the reading says there is no Wi-Fi (not that Windows refused), at
// once, and the program's reader hands it out without keeping anyone waiting.
TEST(SondasWindows, WifiSemServicoWlan) {
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(leWifi(), LeituraWifi{});
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s);
  inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(leitorWifi().Ultima().estado, EstadoWifi::SemWifi);
  for (int i = 0; i < 50; ++i)
    leitorWifi().Ultima();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, LeitorWifi::kEsperaPrimeira + 1s);
}

}  // namespace
}  // namespace tarvex
