#include "core/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "base/arquivos.h"
#include "base/hex.h"
#include "core/maquina.h"
#include "core/sistema.h"
#include "monitor/leitor_wifi.h"
#include "records/causa.h"
#include "records/dados.h"
#include "records/textos.h"
#include "room/cripto.h"
#include "room/sala.h"
#include "room/servidor.h"
#include "shell/shell.h"
#include "update/assinatura.h"
#include "update/inicia_processo.h"

namespace tarvex {

std::atomic<App*> appPublicado{nullptr};

std::string& baseAtualizacao() {
  static std::string s = TARVEX_ATUALIZACAO_PADRAO;
  return s;
}

std::string& chavesAtualizacao() {
  static std::string s;
  return s;
}

std::string atualizacaoDesligada() {
  if (TARVEX_PACOTE) return "Atualizações chegam pelo gerenciador de pacotes do sistema.";
  // Without a key nothing offered could be trusted: the same as no service at all.
  if (baseAtualizacao().empty() || ChavesP256(chavesAtualizacao()).empty()) {
    return "Atualização automática desligada";
  }
  return "";
}

historicoPing& histPing() {
  static historicoPing* h = new historicoPing;  // lives until the process ends
  return *h;
}

bool preferirNavegador() {
  App* a = appPublicado.load();
  if (!a) return false;
  return a->vivo.com([](const vivoApp& v) { return v.cfg.Navegador; });
}

std::string enderecoJanela(int porta, const std::string& chave) {
  return "http://127.0.0.1:" + std::to_string(porta) + "/#k=" + chave;
}

std::string App::novaFicha() {
  std::string t = Hex(cripto::Aleatorio(16));
  const Instante prazo = agora().Mais(kVidaFicha);
  vivo.com([&](vivoApp& v) {
    while (v.fichas.size() >= kMaximoFichas)
      v.fichas.pop_front();
    v.fichas.emplace_back(t, prazo);
  });
  return t;
}

bool App::trocaFicha(const std::string& t) {
  const Instante agora_ = agora();
  return vivo.com([&](vivoApp& v) {
    for (auto i = v.fichas.begin(); i != v.fichas.end(); ++i) {
      if (!cripto::IguaisTempoConstante(i->first, t)) continue;
      const bool viva = !agora_.Depois(i->second);
      v.fichas.erase(i);
      return viva;
    }
    return false;
  });
}

std::string explica(const std::string& causa) {
  if (causa == kDNS) {
    return "DNS: a internet responde, mas os sites não abrem (os nomes não são encontrados).";
  }
  if (causa == kOperadora) return "Operadora: o roteador responde, mas a internet não chega.";
  // Live only when the outside probe answered; a short reconnect is relabelled at its end.
  if (causa == kVPN) return "VPN: a internet responde fora da VPN, mas não passa por ela.";
  if (causa == kRepetidor) return "Repetidor: o repetidor parou de responder.";
  if (causa == kWifiRoteador) {
    return "Wi-Fi/roteador: o computador não consegue falar com o roteador.";
  }
  if (causa == kModemPrincipal) {
    return "Modem principal: o modem parou de responder (travou ou está reiniciando).";
  }
  if (causa == kModemOuRepetidor) return "O repetidor ou o modem principal parou de responder.";
  if (causa == kWifiDesconectado) {
    return "O computador está sem rede (Wi-Fi desligado ou desconectado).";
  }
  return "";
}

void App::padroes() {
  if (!naUI) naUI = [](std::function<void()> fn) { tarvex::naUI(std::move(fn)); };
  if (!notificar) notificar = tarvex::notificar;
  if (!tocarAlarme) tocarAlarme = tarvex::tocarAlarme;
  if (!abrir) abrir = tarvex::abrir;
  if (!abrirInterface) abrirInterface = tarvex::abrirEndereco;
  if (!chamarAtencao) chamarAtencao = tarvex::chamarAtencao;
  if (!vpnAtiva) vpnAtiva = tarvex::vpnAtiva;
  if (!estadoWifi) estadoWifi = [] { return leitorWifi().Ultima().estado; };
  if (!tarefa) tarefa = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  if (!novaSala) novaSala = NovaSalaApp;
  if (!agora) agora = Instante::Agora;
  if (!dormir) dormir = [](Duracao d) { std::this_thread::sleep_for(d); };
  if (!arquivoPrograma) arquivoPrograma = caminhoPrograma;
  if (!iniciarProcesso) iniciarProcesso = IniciaProcesso;
  if (!fimDoProcesso) {
    fimDoProcesso = [] {
      antesDeSair();
      // Other tasks still run: leave without running destructors under them.
      std::fflush(nullptr);
      std::_Exit(0);
    };
  }
}

void App::carregaHistorico() {
  std::vector<Queda> todas = TodasQuedas();
  std::sort(todas.begin(), todas.end(),
            [](const Queda& a, const Queda& b) { return a.Inicio.UnixNs() > b.Inicio.UnixNs(); });
  std::vector<resumoDia> dias = TodosResumos();
  vivo.com([&](vivoApp& v) {
    v.quedas = std::move(todas);
    v.resumos = std::move(dias);
  });
}

void App::salvaConfig() {
  const std::string bytes = vivo.com([](const vivoApp& v) { return EscreveConfig(v.cfg); });
  // It holds the room's code: for this user's eyes only, and never seen half written.
  SubstituiArquivo(arqConfig(), {bytes}, 0600);
}

void App::ligaMonitor(std::unique_ptr<Monitor> m) {
  mon = m ? std::move(m) : NovoMonitor();
  mon->AoAtualizar = [this](const Status& s) { aoAtualizar(s); };
  mon->AoCair = [this](const Instante& t, const std::string& c) { aoCair(t, c); };
  mon->AoVoltar = [this](const Queda& q, MotivoFecho m) { aoVoltar(q, m); };
  mon->AoDormir = [this](const Instante& a, const Instante& d) { aoDormir(a, d); };
  mon->Aparelhos = [this](const std::string& r, const std::string& g) { return aparelhosDa(r, g); };
  mon->AoRede = [this](const std::string& r, const std::string& g) { aoRede(r, g); };
  mon->Tela = [this] { return vivo.com([](const vivoApp& v) { return v.tela; }); };
  Monitor* monitor = mon.get();
  std::thread([monitor] { monitor->Rodar(); }).detach();
}

void App::ligaConexao() {
  const Config c0 = ajustes();
  const std::string &id = c0.Id, &nome = c0.Nome, &sala = c0.Sala, &servidor = c0.Servidor;
  EventosSala eventos;
  eventos.AoAlerta = [this](const std::string& i, const std::string& t, const std::string& x,
                            bool c) { aoAlerta(i, t, x, c); };
  eventos.AoCaiu = [this](const std::string& i, const std::string& n) { aoCaiu(i, n); };
  eventos.AoSalaCheia = [this] { aoSalaCheia(); };
  auto c = novaSala(id, nome, kVersao, std::move(eventos));
  if (!servidor.empty()) c->MudarServidor(OrigemServidor(servidor));
  if (CodigoValido(sala)) c->EntrarNaSala(sala, true);
  vivo.com([&](vivoApp& v) { v.con = c; });
  c->Iniciar();
}

std::shared_ptr<SalaApp> App::conexao() {
  return vivo.com([](const vivoApp& v) { return v.con; });
}

Config App::ajustes() const {
  return vivo.com([](const vivoApp& v) { return v.cfg; });
}

// How long shutdown waits for the monitor's end: the probes of a cycle under way (the first
// test and the confirming one) and then the closing's writes.
constexpr Duracao kEsperaMonitor =
    Monitor::kLimitePing + Monitor::kLimiteConfirma + std::chrono::milliseconds(500);

void App::encerrar(const std::string& motivo) {
  std::call_once(encerrando, [&] {
    std::shared_ptr<SalaApp> c = conexao();
    if (c) c->Sair(motivo);  // returns once the goodbye is out and the connection closed
    if (mon) {
      mon->Parar();
      // Its last outage and line are written at its next wait, or after the probes of a cycle
      // under way; a probe that hangs must not hold the exit.
      mon->terminou.Espera(kEsperaMonitor);
    }
    hist->encerra();
    std::error_code ec;
    std::filesystem::remove(arqPorta(), ec);
    std::filesystem::remove(arqChave(), ec);
    fimDoProcesso();
  });
}

void App::aoAtualizar(const Status& s) {
  const bool antes = vivo.com([&](vivoApp& v) {
    v.st = s;
    v.temStatus = true;
    v.pings.push_back(s.Ping);
    // The ping history's own lock is always taken after this one.
    hist->adiciona(s.Ping.T, s.Ping.Rot, s.Ping.Net);
    // A new date: yesterday's ping file is complete (its last second was just written).
    if (diaLocal d = diaDe(s.Ping.T); d != v.diaVisto) {
      v.diaVisto = d;
      acordaResumos.Acorda();
    }
    while (!v.pings.empty() && s.Ping.T.Menos(v.pings.front().T) > std::chrono::seconds(60)) {
      v.pings.pop_front();
    }
    if (s.Online) {
      v.foraDesde = Instante();
    } else if (v.foraDesde.EZero()) {
      v.foraDesde = s.Desde;
    }
    if (!s.Causa.empty()) v.foraCausa = s.Causa;
    return std::exchange(v.ultimoOnline, s.Online);
  });
  if (antes != s.Online) {
    bool online = s.Online;
    naUI([online] { estadoBandeja(online, online ? "Tarvex: online" : "Tarvex: SEM INTERNET"); });
  }
}

void App::aoCair(const Instante& t, const std::string& causa) {
  const bool som = vivo.com([&](vivoApp& v) {
    v.foraDesde = t;
    v.foraCausa = causa;
    return v.cfg.Som;
  });
  std::string titulo = "A internet caiu às " + FormataLocal(t, "%H:%M:%S");
  std::string texto = explica(causa);
  if (!vpnAtiva()) {
    notificar(titulo, texto, som);
    return;
  }
  // A VPN reconnecting drops the line for a moment: announce only a drop that lasts.
  tarefa([this, t, titulo, texto, som] {
    dormir(std::chrono::seconds(4));
    const bool mesma =
        vivo.com([&](const vivoApp& v) { return !v.foraDesde.EZero() && v.foraDesde.Igual(t); });
    if (mesma) notificar(titulo, texto, som);
  });
}

void App::aoVoltar(const Queda& q, MotivoFecho motivo) {
  std::shared_ptr<SalaApp> c = vivo.com([&](vivoApp& v) {
    v.foraDesde = Instante();
    v.quedas.insert(v.quedas.begin(), q);
    return v.con;
  });
  // A day that waited for this outage can be summarised now.
  acordaResumos.Acorda();
  if (c) {
    c->AvisaQueda(q);
    c->TentarAgora();
  }
  // A VPN reconnecting is no news, and an outage closed by sleep or by the end of the program
  // did not end with the internet's return.
  if (q.Causa == kVPN || motivo != MotivoFecho::Volta) return;
  notificar("A internet voltou",
            "Voltou às " + FormataLocal(q.Fim, "%H:%M:%S") + ", depois de " +
                FmtDur(static_cast<double>(q.Segundos())) + " sem internet.",
            false);
}

// True once for a room that the system's sleep put to sleep: it is to be woken now.
static bool acordaSala(App& app) {
  return app.vivo.com([](vivoApp& v) { return std::exchange(v.salaDormindo, false); });
}

void App::aoDormir(const Instante& antes, const Instante& depois) {
  // The monitor saw the sleep: the resume may never have been told.
  const bool acordar = acordaSala(*this);
  std::shared_ptr<SalaApp> c = conexao();
  if (!c) return;
  if (acordar) c->Acordar();
  c->AvisaDormiu(antes, depois);
  c->TentarAgora();
}

void App::aoSuspender() {
  std::shared_ptr<SalaApp> c = vivo.com([](vivoApp& v) {
    v.salaDormindo = true;
    return v.con;
  });
  if (c) c->Sair("dormindo");
}

void App::aoRetomar() {
  acordaSala(*this);
  std::shared_ptr<SalaApp> c = conexao();
  if (c) c->Acordar();
}

void App::aoTela(bool apagada) {
  const EstadoTela agoraTela{apagada, agora()};
  vivo.com([&](vivoApp& v) { v.tela = agoraTela; });
  // A display that comes on belongs to an awake computer.
  if (apagada || !acordaSala(*this)) return;
  std::shared_ptr<SalaApp> c = conexao();
  if (c) c->Acordar();
}

void App::aoRede(const std::string& rede, const std::string& gw) {
  const bool mudou = vivo.com([&](vivoApp& v) {
    auto it = v.cfg.Redes.find(rede);
    if (it != v.cfg.Redes.end() && it->second.Gateway == gw) return false;
    auto redes = v.cfg.Redes;
    redes[rede].Gateway = gw;
    v.cfg.Redes = std::move(redes);
    return true;
  });
  if (mudou) salvaConfig();
}

void App::aoAlerta(const std::string& id, const std::string& titulo, const std::string& texto,
                   bool caiu) {
  struct vez {
    bool permite, janela, mudo;
  };
  const Instante t = agora();
  const vez x = vivo.com([&](vivoApp& v) {
    return vez{v.avisosSala.Permite(id, t), v.cfg.mostraJanela(), v.cfg.Mudos.count(id) > 0};
  });
  if (!x.permite) return;
  const bool janela = x.janela, mudo = x.mudo;
  if (caiu && janela) {
    notificar(titulo, texto, false);
  } else {
    notificar(titulo, texto, caiu && !mudo);
  }
}

void App::aoCaiu(const std::string& id, const std::string& nome) {
  struct vez {
    bool janela, mudo, chama;
  };
  const Instante t = agora();
  const auto [janela, mudo, chama] = vivo.com([&](vivoApp& v) {
    std::vector<alerta> novos;
    novos.reserve(v.alertas.size() + 1);
    for (const auto& a : v.alertas) {
      if (a.Id != id) novos.push_back(a);
    }
    novos.push_back(alerta{id, nome, t, Instante()});
    if (novos.size() > vivoApp::kMaxAlertas)
      novos.erase(novos.begin(), novos.end() - static_cast<std::ptrdiff_t>(vivoApp::kMaxAlertas));
    v.alertas = std::move(novos);
    return vez{v.cfg.mostraJanela(), v.cfg.Mudos.count(id) > 0, v.alarmesSala.Permite(id, t)};
  });
  // The entry is always kept up to date; the sound and the window only within the bound.
  if (!chama) return;
  if (!mudo && janela) tocarAlarme();
  chamarAtencao(janela);
}

void App::aoSalaCheia() {
  char texto[256];
  std::snprintf(texto, sizeof texto,
                "Essa sala já tem %d computadores, que é o máximo. Se algum deles é um "
                "computador antigo que não vai voltar, alguém da sala pode tirá-lo da lista. "
                "Depois tente de novo.",
                kMaximoSala);
  vivo.com([&](vivoApp& v) {
    v.cfg.Sala.clear();
    v.mensagem = texto;
  });
  salvaConfig();
  notificar("Sala cheia", "Essa sala já tem " + std::to_string(kMaximoSala) + " computadores.",
            false);
}

namespace {

// The outages' networks stand in for the outage list in the role functions: the same names in
// a few entries instead of one per outage.
struct redeDeQueda {
  std::string Rede;
};

}  // namespace

vivoApp::chaveQuedas vivoApp::chaveAtual() const {
  if (quedas.empty()) return {};
  return {quedas.size(), quedas.front().Inicio.UnixNs(), quedas.front().Fim.UnixNs()};
}

static std::vector<redeDeQueda> redesDasQuedas(vivoApp& v) {
  auto& cache = v.redesQuedas;
  if (cache.chave != v.chaveAtual()) {
    std::set<std::string_view> vistas;
    const std::string* ultima = nullptr;
    for (const auto& q : v.quedas) {
      if (q.Rede.empty() || (ultima && *ultima == q.Rede)) continue;
      ultima = &q.Rede;
      vistas.insert(q.Rede);
    }
    cache.nomes.assign(vistas.begin(), vistas.end());
    cache.chave = v.chaveAtual();
  }
  std::vector<redeDeQueda> r;
  r.reserve(cache.nomes.size());
  for (const auto& n : cache.nomes)
    r.push_back({n});
  return r;
}

std::vector<std::string> vivoApp::nomesRedes() {
  return tarvex::nomesRedes(cfg.Redes, redesDasQuedas(*this));
}

std::pair<std::string, bool> vivoApp::papelRede(const std::string& nome,
                                                const std::vector<std::string>& conhecidas) const {
  return tarvex::papelRede(cfg.Redes, nome, conhecidas);
}

aparelhos App::aparelhosDa(const std::string& rede, const std::string& gw) {
  return vivo.com(
      [&](vivoApp& v) { return tarvex::aparelhosDa(v.cfg.Redes, redesDasQuedas(v), rede, gw); });
}

}  // namespace tarvex
