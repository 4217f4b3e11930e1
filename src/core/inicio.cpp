// Start-up in its fixed order and the single-instance hand-over.
#include "core/inicio.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/arquivos.h"
#include "base/espacos.h"
#include "base/hex.h"
#include "base/memoria.h"
#include "base/numeros.h"
#include "core/app.h"
#include "core/console.h"
#include "core/energia.h"
#include "core/maquina.h"
#include "core/sistema.h"
#include "core/termino.h"
#include "records/dados.h"
#include "records/detalhe.h"
#include "room/cripto.h"
#include "shell/shell.h"
#include "web/api.h"
#include "web/cliente_local.h"
#include "web/servidor.h"

namespace tarvex {
namespace embutido {
// The update keys this program was built with (PEM, possibly none).
extern const std::string_view chavesAtualizacao;
}  // namespace embutido
namespace {

std::string leArquivo(const std::filesystem::path& arq) {
  std::ifstream f(arq, std::ios::binary);
  std::ostringstream s;
  if (f) s << f.rdbuf();
  return s.str();
}

// Replaces a file's content; the file is made anew so it gets these permission bits whoever
// made an earlier one.
void escreveNovo(const std::filesystem::path& arq, const std::string& conteudo, unsigned modo) {
  std::error_code ec;
  std::filesystem::remove(arq, ec);
  auto f = ArquivoEscrita::Abre(arq, ArquivoEscrita::Modo::Substituir, modo);
  if (!f) return;
  f->Escreve(conteudo);
  f->Fecha();
}

constexpr const char* kAjuda =
    "Uso: tarvex [--login] [--esperar PID]\n"
    "Vigia a conexão com a internet e avisa quando ela cai, por quanto tempo e de quem é a "
    "culpa.\n"
    "A interface abre numa janela própria, ou no navegador, e fica no ícone perto do relógio.\n"
    "\n"
    "  --login          começa quieto, sem abrir a janela (como ao ligar o computador)\n"
    "  --esperar PID    espera o programa PID terminar (depois de uma atualização)\n"
    "  --version        mostra a versão\n"
    "  --help           mostra esta ajuda\n"
    "\n"
    "Variáveis: TARVEX_SERVIDOR (o servidor da sala, ws:// ou wss://), TARVEX_ATUALIZAR (o "
    "serviço de atualização).\n";

}  // namespace

std::pair<int, bool> instanciaAtiva() {
  int porta = 0;
  if (auto v = LeInt64(Apara(leArquivo(arqPorta()))); v && *v > 0 && *v < 65536) {
    porta = static_cast<int>(*v);
  }
  const std::string chave(Apara(leArquivo(arqChave())));
  if (porta == 0 || chave.empty()) return {0, false};
  // A fresh nonce: only the copy holding chave.txt's key answers it right.
  const std::string nonce = Hex(cripto::Aleatorio(16));
  auto r = PedeLocal(porta, "GET", "/ping?n=" + nonce, {}, {}, std::chrono::seconds(1));
  if (!r) return {0, false};
  return {porta, r->corpo == "tarvex" &&
                     cripto::IguaisTempoConstante(r->cabecalho("X-Prova"),
                                                  provaDeInstancia(chave, porta, nonce))};
}

void mostrarOutraInstancia(int porta, const std::string& chave) {
  PedeLocal(porta, "POST", "/api/acao", {{"X-Token", chave}}, R"({"acao":"mostrar"})",
            std::chrono::seconds(3));
}

int Principal(int argc, char** argv) {
  AjustaMemoria();
  bool quieto = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--login" || a == "-login") quieto = true;
    // Answered before anything starts; every other argument is ignored.
    if (a == "--version") {
      SaidaNoConsoleDoPai();
      std::printf("tarvex %s\n", kVersao);
      return 0;
    }
    if (a == "--help") {
      SaidaNoConsoleDoPai();
      std::fputs(kAjuda, stdout);
      return 0;
    }
  }
  // Kept from here on; one watcher acts on them once everything runs.
  pegaPedidosDeFim();

  if (const char* v = std::getenv("TARVEX_ATUALIZAR"); v && *v) {
    // Paths are appended to it: without its last "/" the host name would absorb them.
    baseAtualizacao() = v;
    if (baseAtualizacao().back() != '/') baseAtualizacao() += '/';
  }
  chavesAtualizacao() = std::string(embutido::chavesAtualizacao);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--esperar") continue;
    if (auto pid = LeInt64(argv[i + 1])) esperarAnterior(static_cast<long>(*pid));
  }

  if (Erro e = PrepararPasta(CaminhoUtf8(pastaDados()))) {
    caixaMensagem("Tarvex", "Não consegui criar a pasta de registros: " + *e);
    return 0;
  }
  // Without a folder of its own the machine's state stays in the data folder, as it was.
  if (std::string local = pastaLocal(); !local.empty()) PrepararPastaMaquina(CaminhoUtf8(local));
  // The settings hold the room's code: other users of this computer must not read it.
  TornaPrivado(pasta());
  TornaPrivado(arqConfig());
  if (loginAtivo() && !programaDePassagem()) defineLogin(true);

  // Only a copy in this session holds the mark: without one, porta.txt is stale, whatever
  // answers on its port (a squatter, or another account's copy on a shared loopback).
  if (versaoAntigaAberta()) {
    if (auto [porta, ativa] = instanciaAtiva(); ativa) {
      if (quieto) return 0;
      mostrarOutraInstancia(porta, std::string(Apara(leArquivo(arqChave()))));
      return 0;
    }
    caixaMensagem("Tarvex",
                  "A versão antiga do Tarvex ainda está aberta.\n\nFeche ela assim: botão "
                  "direito no ícone redondo perto do relógio > Sair. Depois abra este de novo.");
    return 0;
  }
  marcaInstancia();

  auto* servidor = new ServidorWeb;  // serves until the process ends
  int porta = servidor->Abre();
  if (porta == 0) {
    delete servidor;
    caixaMensagem("Tarvex", "Não consegui abrir a janela (portas ocupadas).");
    return 0;
  }
  std::string chave = Hex(cripto::Aleatorio(16));
  escreveNovo(arqPorta(), std::to_string(porta), 0644);
  escreveNovo(arqChave(), chave, 0600);

  auto* app = new App;  // lives until the process ends
  Config cfg = carregaConfig();
  AssumeMaquina(cfg);
  app->vivo.com([&](vivoApp& v) { v.cfg = std::move(cfg); });
  app->porta = porta;
  app->token = chave;
  app->versaoMaxima = RegistraVersaoRodada(arqVersaoMaxima(), kVersao);
  app->padroes();
  defineFichas([app] { return app->novaFicha(); });
  app->salvaConfig();
  app->carregaHistorico();
  histPing().carrega();
  app->ligaMonitor();
  app->ligaConexao();
  std::thread([servidor, h = app->rotas()] { servidor->Serve(h); }).detach();
  appPublicado.store(app);
  std::thread([] { LimpaDetalhes(); }).detach();
  std::thread([app] { app->procuraDeTemposEmTempos(); }).detach();
  std::thread([app] { app->resumeDeTemposEmTempos(); }).detach();
  VigiaEnergia({.AoSuspender = [app] { app->aoSuspender(); },
                .AoRetomar = [app] { app->aoRetomar(); },
                .AoDesligar = [app] { app->encerrar("desligou"); },
                .AoTela = [app](bool apagada) { app->aoTela(apagada); }});
  std::thread([app] { app->encerrar(esperaPedidoDeFim()); }).detach();

  ligaShell({.Sair = [app] { app->encerrar("saiu"); },
             .PreferirNavegador = preferirNavegador,
             .PastaWeb = pastaWebView()});
  rodarInterface(enderecoJanela(porta, chave), !quieto);
  app->encerrar("saiu");
  return 0;
}

}  // namespace tarvex
