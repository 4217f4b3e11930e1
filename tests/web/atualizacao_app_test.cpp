// The updater as the application runs it, against an update service of the test's own on
// loopback: offers, errors, the periodic schedule and the installation's file swap.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apoio/assinador.h"
#include "apoio/servidor_http.h"
#include "base/hex.h"
#include "core/app_fixture.h"
#include "room/cripto.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Gives the digest as 64 hex digits, the length a manifest must have to be offered.
std::string sha256Hex(const std::string& dados) {
  return Hex(cripto::Bytes(cripto::Sha256(dados)));
}

// The update service: a manifest the test sets and packages under baixar/.
class Atualizacao : public AppTeste {
 protected:
  void SetUp() override {
    AppTeste::SetUp();
    // The handlers run on the server's threads while the test publishes from its own, so
    // everything they share is read and written under mu_. The routes are registered before the
    // server starts.
    servidor_.rotas().Get("/versao.json", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard trava(mu_);
      ++pedidosFicha_;
      r.status = statusFicha_;
      r.set_content(ficha_, "application/json");
    });
    servidor_.rotas().Get("/versao.json.sig",
                          [this](const httplib::Request&, httplib::Response& r) {
                            std::lock_guard trava(mu_);
                            // An unset signature answers 404, which is how a manifest without one
                            // looks to the updater.
                            if (assinatura_)
                              return r.set_content(*assinatura_, "application/octet-stream");
                            r.status = 404;
                          });
    servidor_.rotas().Get("/baixar/tarvex", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard trava(mu_);
      r.set_content(pacote_, "application/octet-stream");
    });
    ASSERT_TRUE(servidor_.Inicia());
    // The address and the keys are settings that outlive the test. The old values are kept here
    // and put back by TearDown, or later tests would ask a server that is gone and trust this
    // test's key.
    baseAnterior_ = baseAtualizacao();
    baseAtualizacao() = servidor_.Base();
    chavesAnteriores_ = chavesAtualizacao();
    chavesAtualizacao() = editor_.PublicaPem();
    programa_ = (pasta_ / "bin").string() + "/tarvex";
    fs::create_directories(pasta_ / "bin");
    EscreveArquivo(programa_, "programa velho");
    // The updater is pointed at a small file in the temporary folder, so the swap does not touch
    // the running test program.
    app.arquivoPrograma = [this] { return programa_; };
    // Nothing is started: the program and its arguments go one after the other into a flat list,
    // so one start with two arguments adds three entries. The test picks the outcome through
    // erroAoIniciar_.
    app.iniciarProcesso = [this](const std::string& p, const std::vector<std::string>& a) -> Erro {
      iniciados_.push_back(p);
      for (const auto& x : a)
        iniciados_.push_back(x);
      return erroAoIniciar_;
    };
  }
  void TearDown() override {
    baseAtualizacao() = baseAnterior_;
    chavesAtualizacao() = chavesAnteriores_;
  }

  // A manifest signed by `assinador` (the publisher's key when null; no signature at all when
  // semAssinatura).
  void publica(const std::string& versao, const std::string& sha256, const std::string& arquivo,
               int64_t tamanho = 100, int status = 200, const Assinador* assinador = nullptr,
               bool semAssinatura = false) {
    std::lock_guard trava(mu_);
    json pacote = {{"arquivo", arquivo}, {"sha256", sha256}, {"tamanho", tamanho}};
    // The signature below is made over this exact text, the same bytes that the handler serves, so
    // the manifest must be complete before it is signed.
    ficha_ = json({{"versao", versao}, {"notas", "Notas de " + versao}, {"linux", pacote}}).dump();
    statusFicha_ = status;
    assinatura_.reset();
    if (!semAssinatura) assinatura_ = (assinador ? *assinador : editor_).Assina(ficha_);
  }
  // A newer version whose package is `conteudo`.
  void publicaPacote(const std::string& conteudo, const std::string& sha256 = "") {
    {
      // The inner block releases the lock before publica takes it again; a std::mutex cannot be
      // locked twice by one thread.
      std::lock_guard trava(mu_);
      pacote_ = conteudo;
    }
    publica("1.10.2", sha256.empty() ? sha256Hex(conteudo) : sha256, "baixar/tarvex",
            static_cast<int64_t>(conteudo.size()));
  }
  // The manifest and its signature stay as they were, so only the status makes the check fail.
  void falhaFicha(int status) {
    std::lock_guard trava(mu_);
    statusFicha_ = status;
  }
  json atu() { return app.estadoAtualizacaoJSON(); }

  Assinador editor_;
  ServidorHttp servidor_;
  std::mutex mu_;
  std::string ficha_ = "{}", pacote_;
  std::optional<std::string> assinatura_;
  std::string chavesAnteriores_;
  int statusFicha_ = 200, pedidosFicha_ = 0;
  std::string baseAnterior_, programa_;
  std::vector<std::string> iniciados_;
  Erro erroAoIniciar_;
};

const std::string kDigest64(64, 'a');

TEST_F(Atualizacao, OQueUmaFichaOferece) {
  struct Caso {
    std::string versao, sha256, arquivo;
    bool oferta;
  } casos[] = {
      {"1.10.2", kDigest64, "baixar/tarvex", true},
      {"1.10.2", std::string(63, 'a'), "baixar/tarvex", false},
      {"1.10.2", std::string(65, 'a'), "baixar/tarvex", false},
      {"1.10.2", kDigest64, "", false},
      {"1.10.1", kDigest64, "baixar/tarvex", false},
      {"1.10.1.0", kDigest64, "baixar/tarvex", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.versao + " sha " + std::to_string(c.sha256.size()) + " '" + c.arquivo + "'");
    // An offer can outlive a later check, so the one from the previous row has to be cleared.
    muda([&](vivoApp& v) { v.atu = {}; });
    publica(c.versao, c.sha256, c.arquivo);
    app.procuraAtualizacao();
    json a = atu();
    EXPECT_EQ(a["disponivel"], c.oferta ? c.versao : "");
    EXPECT_EQ(a["erro"], "");
    // The time of the check is recorded whether or not it found anything.
    EXPECT_EQ(a["conferido"], ms(relogio));
    if (c.oferta) {
      EXPECT_EQ(a["notas"], "Notas de " + c.versao);
      EXPECT_EQ(vivo().atu.pacote.Arquivo, c.arquivo);
    }
  }
}

// Refused before anything is downloaded, and the page says why; an earlier signed offer stays
// only when the refusal is about the manifest's signature.
TEST_F(Atualizacao, FichasSemAssinaturaAntigasOuSemTamanhoSaoRecusadasComClareza) {
  // A second key pair: its signature is well formed, but the application does not hold its public
  // key. It gets the same message as no signature at all.
  Assinador estranho;
  const std::string semAssinatura =
      "Atualização recusada: a lista de versões não tem uma assinatura válida do Tarvex; nada "
      "foi baixado.";
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    std::string erro;
  } casos[] = {
      {"sem assinatura",
       [&] { publica("1.10.2", kDigest64, "baixar/tarvex", 100, 200, nullptr, true); },
       semAssinatura},
      {"chave desconhecida",
       [&] { publica("1.10.2", kDigest64, "baixar/tarvex", 100, 200, &estranho); }, semAssinatura},
      {"sem tamanho", [&] { publica("1.10.2", kDigest64, "baixar/tarvex", 0); },
       "Atualização recusada: a lista de versões não diz o tamanho do pacote."},
      {"abaixo da maior que já rodou",
       [&] {
         // Version 1.11 is refused although 1.10.2 would be offered, because the highest version
         // that has run here is 1.12.
         app.versaoMaxima = "1.12";
         publica("1.11", kDigest64, "baixar/tarvex");
       },
       "Atualização recusada: a versão 1.11 é mais antiga que a 1.12, que já rodou neste "
       "computador; não volto para versões antigas."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    muda([&](vivoApp& v) { v.atu = {}; });
    // Cleared before prepara and not after it, since the last row sets its own value there.
    app.versaoMaxima = "";
    c.prepara();
    app.procuraAtualizacao();
    EXPECT_EQ(atu()["erro"], c.erro);
    EXPECT_EQ(atu()["disponivel"], "");
    // Asking to install with no offer must be harmless. The action leaves its work in tarefas, so
    // the tasks are run here before the files are checked.
    acao("atualizar");
    for (auto& t : tarefas)
      t();
    tarefas.clear();
    EXPECT_FALSE(fs::exists(programa_ + ".novo"));
    EXPECT_EQ(LeArquivo(programa_), "programa velho");
  }
}

TEST_F(Atualizacao, SemChaveEmbutidaNadaEPedido) {
  publica("2.0", kDigest64, "baixar/tarvex");
  // A newer, signed version is there to be found, so a count of 0 below proves that the missing
  // key stopped the request itself.
  chavesAtualizacao() = "";
  json r = acao("procurarAtualizacao");
  EXPECT_EQ(r["atualizacao"]["desligada"], "Atualização automática desligada");
  EXPECT_EQ(r["atualizacao"]["disponivel"], "");
  std::lock_guard trava(mu_);
  EXPECT_EQ(pedidosFicha_, 0);
}

TEST_F(Atualizacao, VerificacaoQueFalhaGuardaAOfertaEOProximoSucessoLimpaOErro) {
  // Zero means that no check has been made yet.
  EXPECT_EQ(atu()["conferido"], 0);
  publica("1.10.2", kDigest64, "baixar/tarvex");
  app.procuraAtualizacao();
  ASSERT_EQ(atu()["disponivel"], "1.10.2");

  // A failed check only adds its error: the offer found earlier can still be installed.
  falhaFicha(500);
  app.procuraAtualizacao();
  EXPECT_EQ(atu()["disponivel"], "1.10.2");
  EXPECT_EQ(atu()["erro"], "Não consegui procurar atualização agora (o servidor respondeu 500).");

  // Nothing newer any more: the offer goes, its notes stay, and the error is cleared.
  publica("1.10.1", kDigest64, "baixar/tarvex");
  app.procuraAtualizacao();
  // Comparing the whole object also pins down its set of fields, so a new one has to be added
  // here.
  EXPECT_EQ(atu(), json({{"disponivel", ""},
                         {"notas", "Notas de 1.10.2"},
                         {"baixando", false},
                         {"progresso", 0},
                         {"erro", ""},
                         {"conferido", ms(relogio)},
                         {"desligada", ""}}));

  baseAtualizacao() = "http://127.0.0.1:9/";  // nobody listens there
  app.procuraAtualizacao();
  std::string erro = atu()["erro"];
  // Only the start is compared, because the reason in the brackets comes from the failed
  // connection.
  EXPECT_EQ(erro.rfind("Não consegui procurar atualização agora (", 0), 0u) << erro;
}

TEST_F(Atualizacao, AAcaoVerificaERespondeComOEstado) {
  publica("2.0", kDigest64, "baixar/tarvex");
  // The check runs inside the action itself, so the reply already carries its outcome and the page
  // need not ask again.
  json r = acao("procurarAtualizacao");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["atualizacao"]["disponivel"], "2.0");
  EXPECT_EQ(estado()["atualizacao"], r["atualizacao"]);
}

TEST_F(Atualizacao, VerificaVinteSegundosDepoisDoInicioEDepoisACadaSeisHoras) {
  struct Fim {};
  std::vector<Duracao> esperas;
  std::vector<int> pedidosAntes;
  // Replaces the sleep: it notes the wait and the number of manifest requests so far, and leaves
  // the loop by throwing at the third call. The trace is 20 s with 0 requests, a check, 6 h with
  // 1, a check, 6 h with 2.
  app.dormir = [&](Duracao d) {
    esperas.push_back(d);
    {
      std::lock_guard trava(mu_);
      pedidosAntes.push_back(pedidosFicha_);
    }
    if (esperas.size() == 3) throw Fim{};
  };
  EXPECT_THROW(app.procuraDeTemposEmTempos(), Fim);
  EXPECT_EQ(esperas, (std::vector<Duracao>{20s, 6h, 6h}));
  EXPECT_EQ(pedidosAntes, (std::vector<int>{0, 1, 2}));
}

TEST_F(Atualizacao, SemServicoNadaEPedidoEAPaginaDizQueAsAtualizacoesEstaoDesligadas) {
  publica("2.0", kDigest64, "baixar/tarvex");
  baseAtualizacao() = "";  // no address given at build time nor in the environment
  std::vector<Duracao> esperas;
  struct Fim {};
  app.dormir = [&](Duracao d) {
    esperas.push_back(d);
    // Two waits are enough to show that the loop goes from one to the next without a request in
    // between.
    if (esperas.size() == 2) throw Fim{};
  };
  EXPECT_THROW(app.procuraDeTemposEmTempos(), Fim);
  json r = acao("procurarAtualizacao");
  EXPECT_EQ(r["atualizacao"]["desligada"], "Atualização automática desligada");
  EXPECT_EQ(r["atualizacao"]["erro"], "") << "not a failure every six hours";
  EXPECT_EQ(r["atualizacao"]["disponivel"], "");
  // Installing is tried as well, and its tasks run, so the count below covers the page's actions
  // and the periodic check alike.
  acao("atualizar");
  for (auto& t : tarefas)
    t();
  std::lock_guard trava(mu_);
  EXPECT_EQ(pedidosFicha_, 0);
  EXPECT_GE(esperas.at(0), 24h) << "the periodic check only waits";
}

TEST_F(Atualizacao, InstalarTrocaOsArquivosIniciaANovaCopiaEEncerra) {
  publicaPacote("programa novo");
  acao("procurarAtualizacao");
  EXPECT_EQ(acao("atualizar"), json({{"ok", true}}));
  ASSERT_EQ(tarefas.size(), 1u);  // the reply does not wait for the installation
  EXPECT_EQ(fins, 0);
  // The task runs the whole installation: download, swap, start of the new copy, end of this one.
  // The checks below follow the files first: the new program in place, the old one beside it as
  // ".antigo", and no ".novo" left.
  tarefas[0]();

  EXPECT_EQ(LeArquivo(programa_), "programa novo");
  EXPECT_EQ(LeArquivo(programa_ + ".antigo"), "programa velho");
  EXPECT_FALSE(fs::exists(programa_ + ".novo"));
  // The package arrives as plain bytes with no file mode, so the updater has to make it executable
  // or the new copy could not start.
  EXPECT_TRUE((fs::status(programa_).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The new copy is given the id of the process it replaces.
  EXPECT_EQ(iniciados_,
            (std::vector<std::string>{programa_, "--esperar", std::to_string(::getpid())}));
  EXPECT_EQ(fins, 1);
  EXPECT_EQ(sala->chamadas.back(), "Sair saiu");
  EXPECT_EQ(atu()["baixando"], false);
  EXPECT_EQ(atu()["erro"], "");
}

TEST_F(Atualizacao, UmLinkParaOProgramaEResolvidoEOLinkFicaComoEsta) {
  fs::create_symlink(programa_, pasta_ / "atalho");
  // The application is told the link's path. The swap must happen where the link points, with
  // ".antigo" beside the real file; renaming over the link would replace the link and leave the
  // old program in bin.
  app.arquivoPrograma = [this] { return (pasta_ / "atalho").string(); };
  publicaPacote("programa novo");
  app.procuraAtualizacao();
  app.atualizar();
  EXPECT_TRUE(fs::is_symlink(pasta_ / "atalho"));
  EXPECT_EQ(LeArquivo(pasta_ / "atalho"), "programa novo");
  EXPECT_EQ(LeArquivo(programa_ + ".antigo"), "programa velho");
}

TEST_F(Atualizacao, InstalacoesQueFalhamDeixamOsArquivosEAOferta) {
  // Each row gets as far as an offer and then fails at a later step. The last field tells whether
  // ".novo" remains: only after a failed start, when the old program is back in its place and the
  // new one is left beside it.
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    std::string erro;  // the start of Erro
    bool sobraNovo;
  } casos[] = {
      {"digest", [&] { publicaPacote("programa novo", std::string(64, '0')); },
       "A atualização não deu certo: o arquivo baixado não confere com a impressão digital "
       "(SHA-256); nada foi trocado",
       false},
      {"caminho", [&] { publica("1.10.2", kDigest64, "baixar/../tarvex"); },
       "A atualização não deu certo: endereço de download estranho", false},
      {"status", [&] { publica("1.10.2", kDigest64, "baixar/outro"); },
       "A atualização não deu certo: o servidor respondeu 404", false},
      // A folder where the old program should go: the old one cannot be moved aside.
      {"antigo",
       [&] {
         publicaPacote("programa novo");
         // A file cannot be renamed over a folder, so the first step of the swap fails.
         fs::create_directories(programa_ + ".antigo/x");
       },
       "A atualização não deu certo: não consegui trocar o programa (rename " + programa_ + " " +
           programa_ + ".antigo: ",
       false},
      {"inicio",
       [&] {
         publicaPacote("programa novo");
         erroAoIniciar_ = "start: Exec format error";
       },
       "A atualização não deu certo: start: Exec format error", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each row starts with the old program and a start that works, whatever the row before left.
    EscreveArquivo(programa_, "programa velho");
    erroAoIniciar_.reset();
    c.prepara();
    app.procuraAtualizacao();
    ASSERT_EQ(atu()["disponivel"], "1.10.2");
    app.atualizar();
    json a = atu();
    std::string erro = a["erro"];
    // Only the beginning is compared, since some messages end with the system's own text.
    EXPECT_EQ(erro.rfind(c.erro, 0), 0u) << erro;
    EXPECT_EQ(a["baixando"], false);
    // The offer stays, so the user can try again.
    EXPECT_EQ(a["disponivel"], "1.10.2");
    EXPECT_EQ(LeArquivo(programa_), "programa velho");
    EXPECT_EQ(fs::exists(programa_ + ".novo"), c.sobraNovo);
    EXPECT_EQ(fins, 0);
    // The folder made by the "antigo" row would also block the swap in the next one, which is
    // meant to get as far as starting the program.
    fs::remove_all(programa_ + ".antigo");
    fs::remove(programa_ + ".novo");
  }
  EXPECT_TRUE(vivo().atu.Disponivel == "1.10.2");
}

// A system-wide install: an account that cannot write the program's folder.
TEST_F(Atualizacao, PastaDoProgramaQueOUsuarioNaoEscreveFicaComoEstava) {
  publicaPacote("programa novo");
  // The offer is found before the fork, so the child begins with it and has only the installation
  // left to do.
  app.procuraAtualizacao();
  // Others may pass through the outer folder and read the inner one, but only the owner may write
  // there.
  fs::permissions(pasta_.caminho(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(pasta_ / "bin", fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // Giving up root cannot be undone, so it happens in a child process. The child has only the
  // thread that forked; the parent's server threads keep serving while the parent waits.
  pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    // Root writes everywhere: the child becomes an ordinary account when it is root.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    app.atualizar();
    std::string erro = vivo().atu.Erro;
    bool ok = erro.rfind("A atualização não deu certo: ", 0) == 0 &&
              erro.find("Permission denied") != std::string::npos;
    ::_exit(ok ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(LeArquivo(programa_), "programa velho");
  EXPECT_FALSE(fs::exists(programa_ + ".novo"));
  EXPECT_FALSE(fs::exists(programa_ + ".antigo"));
  EXPECT_TRUE(iniciados_.empty());
}

// The package arrives slowly: the progress shows, and a second request is ignored meanwhile.
TEST_F(Atualizacao, ProgressoDuranteODownloadEUmSegundoPedidoEIgnorado) {
  const std::string conteudo(1000000, 'x');
  std::mutex m;
  std::condition_variable cv;
  bool solta = false;
  ServidorHttp lento;
  // Signed with the fixture's key, which SetUp made the trusted one, so this separate server
  // passes the same checks.
  const std::string ficha =
      json(
          {{"versao", "1.10.2"},
           {"linux",
            {{"arquivo", "baixar/tarvex"}, {"sha256", sha256Hex(conteudo)}, {"tamanho", 1000000}}}})
          .dump();
  lento.rotas().Get("/versao.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(ficha, "application/json");
  });
  lento.rotas().Get("/versao.json.sig", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(editor_.Assina(ficha), "application/octet-stream");
  });
  lento.rotas().Get("/baixar/tarvex", [&](const httplib::Request&, httplib::Response& r) {
    // The provider is called again with the offset reached so far. The first call sends 250,000
    // bytes; the second waits at that offset until solta is set and then sends the other 750,000.
    // The wait ends after 10 s in any case, so a failing test does not hang.
    r.set_content_provider(conteudo.size(), "application/octet-stream",
                           [&](size_t desde, size_t, httplib::DataSink& sink) {
                             if (desde == 250000) {
                               std::unique_lock t(m);
                               cv.wait_for(t, 10s, [&] { return solta; });
                             }
                             size_t fim = desde < 250000 ? 250000 : conteudo.size();
                             sink.write(conteudo.data() + desde, fim - desde);
                             return true;
                           });
  });
  ASSERT_TRUE(lento.Inicia());
  baseAtualizacao() = lento.Base();
  app.procuraAtualizacao();
  // The installation blocks while the download is held, so it needs a thread of its own.
  std::thread instala([&] { app.atualizar(); });
  bool em25 = false;
  // Polls for at most 200 × 25 ms = 5 s, less than the 10 s the server holds the rest. 250,000 of
  // 1,000,000 bytes is 25%.
  for (int i = 0; i < 200 && !em25; ++i) {
    em25 = atu()["progresso"] == 25;
    if (!em25) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(em25) << atu().dump();
  EXPECT_EQ(atu()["baixando"], true);
  app.atualizar();  // returns at once: one installation at a time
  {
    // Set under the mutex, so the change cannot fall between the waiting thread's test of solta
    // and its sleep, where the notification would be lost.
    std::lock_guard t(m);
    solta = true;
  }
  cv.notify_all();
  // The installing thread writes iniciados_ without a lock, so it must have ended before the
  // checks read it.
  instala.join();
  EXPECT_EQ(atu()["progresso"], 100);
  EXPECT_EQ(LeArquivo(programa_), conteudo);
  // Three entries are one start: the program and its two arguments. Had the second request
  // installed too, there would be six.
  EXPECT_EQ(iniciados_.size(), 3u);
  EXPECT_EQ(fins, 1);
}

}  // namespace
}  // namespace tarvex::teste
