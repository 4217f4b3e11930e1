// The tarvex-relay program itself: its flags, and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "apoio/pasta_temporaria.h"
#include "apoio_relay.h"
#include "base/versao.h"
#include "room/tcp.h"

namespace tarvex::relay::teste {
namespace {

// Binds to port 0 on loopback to learn a free port. The acceptor closes on return, which releases
// the port for the relay started next.
uint16_t portaLivre() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

TEST(Programa, AjudaEFlagsRuins) {
  Processo ajuda({TARVEX_RELAY_BIN, "--help"});
  auto primeira = ajuda.Linha(10s);
  ASSERT_TRUE(primeira);
  EXPECT_TRUE(primeira->starts_with("tarvex-relay:")) << *primeira;
  auto st = ajuda.Espera(10s);
  ASSERT_TRUE(st);
  // Espera gives the raw wait status, from which the macro takes the exit code.
  EXPECT_EQ(WEXITSTATUS(*st), 0);

  Processo versao({TARVEX_RELAY_BIN, "--version"});
  EXPECT_EQ(versao.Linha(10s), std::string("tarvex-relay ") + kVersao);
  st = versao.Espera(10s);
  ASSERT_TRUE(st);
  EXPECT_EQ(WEXITSTATUS(*st), 0);

  // An interval of 1ms is refused as a bad flag: the program ends with code 2 instead of starting
  // to listen.
  Processo ruim({TARVEX_RELAY_BIN, "--intervalo", "1ms"}, true);
  st = ruim.Espera(10s);
  ASSERT_TRUE(st);
  EXPECT_EQ(WEXITSTATUS(*st), 2);
}

TEST(Programa, SigtermFechaLimpo) {
  uint16_t porta = portaLivre();
  Processo relay({TARVEX_RELAY_BIN, "--escuta", "127.0.0.1:" + std::to_string(porta)}, true);
  std::unique_ptr<Cliente> a;
  // The program needs time to start listening, so the connection is retried every 50 ms, up to 100
  // times.
  for (int i = 0; i < 100 && !a; ++i) {
    std::this_thread::sleep_for(50ms);
    a = Cliente::Abre("ws://127.0.0.1:" + std::to_string(porta) + "/v1/sala/" + SalaTeste(1) +
                      "?membro=" + MembroTeste(1) + "&perfil=AAAA");
  }
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Espera("sala"));
  kill(relay.Pid(), SIGTERM);
  EXPECT_TRUE(a->Encerrada(5s));
  auto st = relay.Espera(5s);
  ASSERT_TRUE(st);
  // Tells a normal exit from death by the signal itself; the exit code on the next line means
  // something only in the first case.
  EXPECT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 0);
}

// Under systemd the journal stamps time and program itself: the lines carry only the "info"
// level; anywhere else they are named.
TEST(Programa, NoJournalSoONivel) {
  tarvex::teste::PastaTemporaria pasta;
  for (bool journal : {true, false}) {
    const std::string saida = (pasta / (journal ? "journal.txt" : "terminal.txt")).string();
    // The file must exist before the program starts, because its device and inode numbers go into
    // the environment.
    tarvex::teste::EscreveArquivo(saida, "");
    struct stat s {};
    ASSERT_EQ(::stat(saida.c_str(), &s), 0);
    std::vector<std::string> ambiente = {"PATH=/usr/bin:/bin"};
    if (journal) {
      // systemd sets this variable to the device and inode of the journal stream, as in "2049:77".
      // Naming the output file's own numbers makes that file pass for the journal.
      ambiente.push_back("JOURNAL_STREAM=" + std::to_string(s.st_dev) + ":" +
                         std::to_string(s.st_ino));
    }
    pid_t pid = tarvex::teste::Inicia(
        {TARVEX_RELAY_BIN, "--escuta", "127.0.0.1:" + std::to_string(portaLivre())}, ambiente,
        saida);
    ASSERT_GT(pid, 0);
    // Waiting for the listening line keeps SIGTERM from arriving before anything was logged.
    ASSERT_TRUE(
        Ate([&] { return tarvex::teste::LeArquivo(saida).find("escutando") != std::string::npos; },
            10s));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Read after waitpid, so lines written during shutdown are included.
    const std::string linhas = tarvex::teste::LeArquivo(saida);
    EXPECT_TRUE(
        linhas.starts_with(journal ? "<6>escutando em 127.0.0.1:" : "tarvex-relay: escutando"))
        << linhas;
    // The other round's marker must be absent from the whole output, not just from its start.
    EXPECT_EQ(linhas.find(journal ? "tarvex-relay:" : "<6>"), std::string::npos) << linhas;
  }
}

}  // namespace
}  // namespace tarvex::relay::teste
