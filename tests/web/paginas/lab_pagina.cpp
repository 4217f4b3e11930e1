// The real tarvex in the lab's home with a prepared data folder, and the browser tests run in
// that same home (127.0.0.1 is per namespace), with the real relay and three more members of the
// room on the lab's internet host. The node test asks for a fault by writing "falha" or "repara"
// on its fd 3 ("fecha-duda" ends one member with SIGTERM) and waits for "ok" on its fd 4.
//
//   lab_pagina NODE_TEST ARTEFATOS
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "apoio/servidor_http.h"
#include "casa_navegador.h"
#include "lab/lab.h"
#include "records/dados.h"
#include "records/detalhe.h"
#include "records/historico.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvex::Instante;
using tarvex::teste::Inicia;

// Outages of many causes (one of them VPN), names with < and &, two with detail files, and
// three days of ping history, every second, with the internet failing 3 s every hour.
bool preparaPasta(const fs::path& dados, int64_t agora) {
  if (auto e = tarvex::PrepararPasta(dados)) {
    std::fprintf(stderr, "pasta: %s\n", e->c_str());
    return false;
  }
  struct Q {
    int64_t atras;
    int segundos;
    const char* causa;
    const char* rede;
    const char* obs;
  };
  const Q qs[] = {
      {2 * 86400 + 600, 3700, "Operadora", "Casa", ""},
      {86400 + 5000, 75, "Repetidor", "Escritório & Cia", "<img src=x onerror=alert(1)>"},
      {8000, 40, "VPN", "Casa", "VPN reconectando"},
      {7300, 6, "Modem principal", "Casa", ""},
      {7200, 5, "DNS", "Casa <b>Ana & Léo</b>", ""},
      {3600, 9, "Wi-Fi/roteador", "Casa", ""},
      {600, 9, "Operadora", "Casa", ""},
  };
  for (const Q& q : qs) {
    Instante inicio = Instante::DeUnixSeg(agora - q.atras);
    Instante fim = inicio.Mais(std::chrono::seconds(q.segundos));
    tarvex::GravaQueda(tarvex::Queda{inicio, fim, q.causa, q.rede, "", q.obs});
    if (q.atras == 600 || q.atras == 3600) {
      tarvex::gravacao g{inicio, fim, q.causa, {}};
      for (int64_t t = -30; t < q.segundos + 10; ++t) {
        bool fora = t >= 0 && t < q.segundos;
        g.adiciona({Instante::DeUnixSeg(agora - q.atras + t), fora && q.atras == 3600 ? -1 : 2,
                    fora ? -1 : 12});
      }
      g.salva();
    }
  }
  tarvex::historicoPing h;
  for (int64_t t = agora - 3 * 86400; t < agora - 5; ++t) {
    bool falha = t % 3600 < 3;
    h.adiciona(Instante::DeUnixSeg(t), 2 + static_cast<int>(t % 3), falha ? -1 : 14);
  }
  h.encerra();
  return true;
}

constexpr const char* kRelay = "10.200.3.1:8765";
constexpr const char* kSala = "K7QD-M2PX-9TZA";

void encerra(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    if (p > 0) ::kill(p, SIGKILL);
  }
  for (pid_t p : pids) {
    if (p > 0) ::waitpid(p, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s NODE_TEST ARTEFATOS\n", argv[0]);
    return 2;
  }
  const std::string teste = argv[1], artefatos = argv[2];
  std::string erro;
  auto lab = tarvex::lab::Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "lab: %s\n", erro.c_str());
    return 1;
  }
  // Every program, the relay and the browser test at noon: no midnight falls while it runs.
  const auto relogio = tarvex::teste::RelogioFixo::HojeAs(12);
  tarvex::teste::CasaDoTeste casa(relogio);
  const auto& raiz = casa.raiz;
  const fs::path& dados = casa.dados;
  if (!preparaPasta(dados, relogio.Agora().UnixSeg())) return 1;

  tarvex::teste::EscreveArquivo(dados / "config.json",
                                std::string(R"({"nome":"Ana","sala":")") + kSala + "\"}");
  const std::vector<std::string>& comum = casa.ambiente;
  std::vector<std::string> ambTarvex = comum;
  ambTarvex.push_back(std::string("TARVEX_ALVOS=") + tarvex::lab::kAlvosLab);
  ambTarvex.push_back(std::string("TARVEX_SERVIDOR=ws://") + kRelay);

  // The relay and the other members of the room, on the lab's internet host.
  std::vector<pid_t> outros;
  std::vector<std::unique_ptr<tarvex::teste::CasaDoTeste>> casas;
  lab->Em(lab->Internet(), [&] {
    outros.push_back(
        Inicia({TARVEX_RELAY, "--escuta", kRelay, "--intervalo", "1s", "--folga", "1s"}, comum,
               raiz / "relay.txt"));
    for (const char* nome : {"Bia", "Caio <&> Cia", "Duda"}) {
      auto& c = casas.emplace_back(std::make_unique<tarvex::teste::CasaDoTeste>(relogio));
      fs::create_directories(c->dados);
      tarvex::teste::EscreveArquivo(c->dados / "config.json", std::string(R"({"nome":")") + nome +
                                                                  R"(","sala":")" + kSala + "\"}");
      std::vector<std::string> amb = c->ambiente;
      amb.push_back(std::string("TARVEX_ALVOS=") + tarvex::lab::kAlvosLab);
      amb.push_back(std::string("TARVEX_SERVIDOR=ws://") + kRelay);
      amb.push_back("TARVEX_ATUALIZAR=http://127.0.0.1:9/");
      outros.push_back(Inicia({TARVEX_PROGRAMA, "--login"}, amb, c->raiz / "saida.txt"));
    }
  });
  const pid_t duda = outros.empty() ? -1 : outros.back();

  // An update service on the home's loopback offering 1.10.2 with a package whose digest does
  // not match, so the page can show an offer and a failed installation. The program runs from a
  // copy of its own, so nothing of the build tree could be replaced.
  fs::create_directories(raiz / "bin");
  const fs::path copia = raiz / "bin/tarvex";
  // The build's variant that trusts its throwaway key, which signs the manifest.
  fs::copy_file(TARVEX_PROGRAMA_TESTE, copia);
  const tarvex::teste::Assinador editor(TARVEX_CHAVE_TESTE);
  const std::string ficha = R"({"versao":"1.10.2","notas":"Quedas mais curtas no relatório.",)"
                            R"("linux":{"arquivo":"baixar/tarvex-linux","sha256":")" +
                            std::string(64, '0') + R"(","tamanho":6}})";
  std::unique_ptr<tarvex::teste::ServidorHttp> servico;
  pid_t programa = -1;
  lab->Em(lab->Casa(), [&] {
    servico = std::make_unique<tarvex::teste::ServidorHttp>();
    servico->rotas().Get("/versao.json", [&](const httplib::Request&, httplib::Response& r) {
      r.set_content(ficha, "application/json");
    });
    servico->rotas().Get("/versao.json.sig", [&](const httplib::Request&, httplib::Response& r) {
      r.set_content(editor.Assina(ficha), "application/octet-stream");
    });
    servico->rotas().Get("/baixar/tarvex-linux", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("pacote", "application/octet-stream");
    });
    if (!servico->Inicia()) return;
    ambTarvex.push_back("TARVEX_ATUALIZAR=" + servico->Base());
    programa = Inicia({copia.string(), "--login"}, ambTarvex, raiz / "tarvex.txt");
  });
  if (programa < 0) {
    std::fprintf(stderr, "tarvex não iniciou\n");
    encerra(outros);
    return 1;
  }
  outros.push_back(programa);  // ended with the others
  const auto endereco = tarvex::teste::EsperaEndereco(casa, raiz / "tarvex.txt");
  if (!endereco) {
    encerra(outros);
    return 1;
  }

  int pedidos[2], respostas[2];
  if (::pipe2(pedidos, O_CLOEXEC) != 0 || ::pipe2(respostas, O_CLOEXEC) != 0) {
    encerra(outros);
    return 1;
  }
  const std::vector<std::string> ambNode =
      tarvex::teste::AmbienteDoNavegador(casa, *endereco, artefatos);
  pid_t node = -1;
  lab->Em(lab->Casa(), [&] {
    node = Inicia({"node", teste}, ambNode, {}, pedidos[1], respostas[0]);
  });
  ::close(pedidos[1]);
  ::close(respostas[0]);

  // Faults on request, until the test closes its end.
  std::thread controle([&] {
    tarvex::lab::AtendePedidos(*lab, pedidos[0], respostas[1], [&](const std::string& linha) {
      tarvex::Erro e;
      if (linha == "fecha-duda") {  // a termination signal: "desligou" to the room
        if (duda <= 0 || ::kill(duda, SIGTERM) != 0) e = "Duda não está lá";
      } else {
        e = "pedido desconhecido: " + linha;
      }
      return e;
    });
  });

  int st = 0, codigo = 1;
  if (node > 0 && ::waitpid(node, &st, 0) == node && WIFEXITED(st)) codigo = WEXITSTATUS(st);
  controle.join();
  ::close(pedidos[0]);
  ::close(respostas[1]);
  encerra(outros);
  if (codigo != 0)
    std::fprintf(stderr, "saída do tarvex:\n%s\n",
                 tarvex::teste::LeArquivo(raiz / "tarvex.txt").c_str());
  return codigo;
}
