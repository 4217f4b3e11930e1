#include "monitor/monitor.h"

#include <algorithm>
#include <future>
#include <thread>

#include "monitor/causas.h"
#include "monitor/em_andamento.h"
#include "monitor/ip6.h"
#include "monitor/leitor_wifi.h"
#include "records/dados.h"
#include "records/textos.h"

namespace tarvex {

namespace {

bool semRoteador(const std::string& gw) {
  return gw.empty() || gw == kSemGateway;
}

int resultado(const Monitor::Pings& r, size_t i) {
  return i < r.size() ? r[i] : -2;
}

// The lowest reply among the entries [de, ate), -1 when none replied.
int menorResposta(const Monitor::Pings& r, size_t de, size_t ate) {
  int menor = -1;
  for (size_t i = de; i < ate; ++i) {
    int v = resultado(r, i);
    if (v >= 0 && (menor < 0 || v < menor)) menor = v;
  }
  return menor;
}

// What the loop carries from one cycle to the next.
struct Laco {
  bool pingavel = true;  // the router answers pings (else it is left unpinged)
  std::string rede, sinal;
  Instante ultimaLeitura;     // of the network name
  bool pediuLeitura = false;  // a fresh one, for the next reading of the name
  Instante inicioAnterior;
  std::string gwAnterior;
  std::optional<Instante> sonoDesde;  // a sleep seen by the display and the lost network
  Instante acordou;                   // the end of the last gap taken for sleep
};

// Whether the router answers pings: only a router that stays silent while the internet
// answers is taken for one that ignores them.
bool roteadorResponde(Monitor& m, const std::string& gw) {
  if (semRoteador(gw)) return true;
  Monitor::Enderecos lista{gw};
  const Monitor::Enderecos& internet = m.soIpv6 ? m.alvos6 : m.alvos.internet;
  lista.insert(lista.end(), internet.begin(), internet.end());
  Monitor::Pings r = m.Pingar(lista, Monitor::kLimiteInicio);
  if (resultado(r, 0) >= 0) return true;
  for (size_t i = 1; i < lista.size(); ++i) {
    if (resultado(r, i) >= 0) return false;
  }
  return true;
}

// Reads the network name and signal and tells the application which router it has.
void leRede(Monitor& m, Laco& l, const std::string& gw) {
  auto [nome, sinal] = m.Info();
  l.rede = std::move(nome);
  l.sinal = std::move(sinal);
  if (!l.rede.empty() && !semRoteador(gw) && m.AoRede) m.AoRede(l.rede, gw);
}

// An outage left open by an earlier run is closed at the last time it was known open.
void recupera(Monitor& m) {
  std::optional<std::string> conteudo = leAberta();
  if (!conteudo) return;
  if (auto lida = leLinhaAberta(*conteudo)) {
    m.fora = std::move(lida->first);
    m.fecha(lida->second, MotivoFecho::Desligado);
  }
  apagaAberta();
}

void abre(Monitor& m, const Laco& l, const Instante& agora, const std::string& causa,
          const std::string& confirmada, const aparelhos& ap, bool vpn, bool foraDaVpn) {
  m.comecaFlagrante(agora, causa);
  aberta o{agora, {causa}, l.rede, l.sinal, vpn, foraDaVpn, ap};
  if (confirmada != causa) o.causas.push_back(confirmada);
  m.fora = std::move(o);
  LogTxt(agora, "CAIU    (" + causa + ")  rede: " + l.rede);
  if (m.AoCair) m.AoCair(agora, foraDaVpn ? std::string(kVPN) : causa);
}

// The computer slept from antes and is awake at agora.
void acorda(Monitor& m, Laco& l, const Instante& antes, const Instante& agora) {
  LogTxt(agora, "Computador voltou da suspensão");
  if (m.AoDormir) m.AoDormir(antes, agora);
  l.sonoDesde.reset();
}

// The end of a cycle; true when the stop signal ended its wait.
bool terminaCiclo(Monitor& m, Laco& l, const Instante& agora, const std::string& gw) {
  if (m.Esperar(Monitor::kEsperaCiclo)) return true;
  l.inicioAnterior = agora;
  l.gwAnterior = gw;
  return false;
}

// One cycle; true when the stop signal ended its wait.
bool ciclo(Monitor& m, Laco& l) {
  const Instante agora = m.Agora();
  if (agora.Menos(l.inicioAnterior) > Monitor::kSono) {
    // Asleep (or frozen): the outage ends where it was last seen.
    if (m.fora) m.fecha(l.inicioAnterior, MotivoFecho::Suspensao);
    m.encerraIpv6(l.inicioAnterior, std::string(TextoMotivo(MotivoFecho::Suspensao)));
    acorda(m, l, l.sonoDesde.value_or(l.inicioAnterior), agora);
    l.acordou = agora;  // the Wi-Fi may still be coming back
  }

  const std::string gw = m.gatewayDoCiclo();
  if (!gw.empty() && gw != l.gwAnterior) l.pingavel = true;
  const bool releLogo =
      !l.pediuLeitura && agora.Menos(l.ultimaLeitura) >= Monitor::kReleRede - Monitor::kPedeAntes;
  if (m.PedeInfo && (gw != l.gwAnterior || m.fora || releLogo)) {
    m.PedeInfo();
    l.pediuLeitura = l.pediuLeitura || releLogo;
  }
  const aparelhos ap = m.Aparelhos ? m.Aparelhos(l.rede, gw) : aparelhos{};
  // Nothing to ping outside a VPN is the home's own dial-up or mobile-broadband link: there is no
  // router there to blame.
  const bool pingavel = l.pingavel && !(semRoteador(gw) && !m.VPN());

  // The operator's first hop, pinged with the others.
  const std::string salto =
      m.trilha && !m.alvos.internet.empty()
          ? m.trilha->Antes(gw, l.rede, m.VPN(), m.alvos.internet.front(), agora)
          : std::string();
  Teste t = m.testa(gw, pingavel, Monitor::kLimitePing, false, ap, salto);
  if (m.trilha) m.trilha->Depois(t.salto, t.net >= 0);
  {
    std::lock_guard trava(m.pingOK);
    m.internetOK = t.net >= 0;
  }
  m.acompanhaIpv6(agora, t);
  if (!m.fora && t.causa == kWifiDesconectado) {
    const EstadoTela tela = m.Tela ? m.Tela() : EstadoTela{};
    const SemRede s = decideSemRede(tela, agora, l.sonoDesde.has_value(), l.acordou);
    if (s != SemRede::Queda) {
      // As if the computer were already frozen: nothing recorded, nothing reported.
      if (s == SemRede::Dormindo && !l.sonoDesde) l.sonoDesde = agora;
      return terminaCiclo(m, l, agora, gw);
    }
  }
  if (l.sonoDesde) acorda(m, l, *l.sonoDesde, agora);
  m.guarda(t.t, t.rot, t.net, t.salto);
  Amostra amostra{t.t, t.rot, t.net, t.salto};
  std::string causa = t.causa;
  if (causa.empty() && m.dns && m.dns->ruim()) causa = kDNS;

  if (!causa.empty() && !m.fora) {
    std::string confirmada = kDNS;  // the watchdog's verdict is its own confirmation
    const bool vpn = m.VPN();
    bool foraDaVpn = false;
    if (causa != kDNS) {
      // Under a VPN one more address is tried outside the tunnel, alongside the confirming
      // test: when it answers, the tunnel failed, not the operator.
      std::future<int> fora;
      if (vpn && m.PingarFora) {
        fora =
            std::async(std::launch::async, [&m] { return m.PingarFora(Monitor::kLimiteConfirma); });
      }
      Teste t2 = m.testa(gw, pingavel, Monitor::kLimiteConfirma, true, ap, salto);
      foraDaVpn = fora.valid() && fora.get() >= 0;
      m.guarda(t2.t, t2.rot, t2.net, t2.salto);
      amostra = Amostra{t2.t, t2.rot, t2.net, t2.salto};
      confirmada = t2.causa;
    }
    if (confirmada.empty()) {
      causa.clear();  // a blip
    } else {
      abre(m, l, agora, causa, confirmada, ap, vpn, foraDaVpn);
      // Only a hop that has answered pings can tell where the outage broke.
      if (m.trilha && m.trilha->Confirmado()) m.fora->salto = m.grav->salto = salto;
    }
  }
  if (m.fora && !causa.empty()) contaSalto(*m.fora, salto, t.net, t.salto);

  const Instante t3 = m.Agora();
  if (!causa.empty()) {
    auto& causas = m.fora->causas;
    if (std::find(causas.begin(), causas.end(), causa) == causas.end()) causas.push_back(causa);
  } else {
    if (m.fora) m.fecha(t3, MotivoFecho::Volta);
    if (t3.Menos(l.ultimaLeitura) >= Monitor::kReleRede) {
      l.ultimaLeitura = t3;
      l.pediuLeitura = false;
      leRede(m, l, gw);
    }
  }
  if (m.fora) gravaAberta(*m.fora, t3);
  TentarPendentes();

  if (m.AoAtualizar) {
    // While the tunnel is what failed, that is what the user is told.
    const std::string mostrada = m.fora && m.fora->foraDaVpn ? std::string(kVPN) : causa;
    m.AoAtualizar(Status{!m.fora, mostrada, m.fora ? m.fora->inicio : t3, t3, gw, l.rede, amostra,
                         m.ipv6.Situacao(), m.ipv6.Desde()});
  }
  return terminaCiclo(m, l, agora, gw);
}

}  // namespace

void Monitor::Rodar() {
  recupera(*this);

  Laco l;
  const std::string gw0 = gatewayDoCiclo();
  l.pingavel = roteadorResponde(*this, gw0);
  leRede(*this, l, gw0);
  l.ultimaLeitura = Agora();
  LogTxt(Agora(), "Monitor iniciado (roteador: " + gw0 + ", rede: " + l.rede + ")");

  dns = std::make_shared<vigiaDNS>(TestaDNS, parar, EsperarDNS);
  std::jthread tarefaDNS([vigia = dns, this] { vigia->roda([this] { return temInternet(); }); });
  std::jthread tarefaTrilha;
  if (Tracar) {
    trilha = std::make_shared<Trilha>(Tracar);
    tarefaTrilha = std::jthread([t = trilha, this] { t->Roda(parar); });
  }
  // The watchdog ends with the loop, however the loop ends; raised before the join.
  struct AoSair {
    Monitor& m;
    ~AoSair() { m.Parar(); }
  } aoSair{*this};

  l.inicioAnterior = Agora();
  l.gwAnterior = gw0;
  while (!ciclo(*this, l)) {
  }
  Parar();

  if (fora) fecha(Agora(), MotivoFecho::Fechado);
  encerraIpv6(Agora(), std::string(TextoMotivo(MotivoFecho::Fechado)));
  if (grav) {
    grav->salva();
    grav.reset();
  }
  LogTxt(Agora(), "Monitor encerrado");
  TentarPendentes();
  terminou.Dispara();
}

void Monitor::Parar() {
  std::call_once(pararUma, [this] { parar.Dispara(); });
}

bool Monitor::temInternet() {
  std::lock_guard trava(pingOK);
  return internetOK;
}

void Monitor::guarda(const Instante& t, int rot, int net, int salto) {
  const Amostra a{t, rot, net, salto};
  recentes.push_back(a);
  while (t.Menos(recentes.front().T) > kRecentes)
    recentes.pop_front();
  if (!grav) return;
  grav->adiciona(a);
  if (!grav->fim.EZero() && t.Menos(grav->fim) >= kDepoisDaVolta) {
    grav->salva();
    grav.reset();
  }
}

void Monitor::comecaFlagrante(const Instante& t, const std::string& causa) {
  if (grav) grav->salva();  // the previous outage ended less than 15 s ago
  grav = gravacao{t, Instante(), causa, std::vector<Amostra>(recentes.begin(), recentes.end())};
}

Teste Monitor::testa(const std::string& gw, bool roteadorPingavel, std::chrono::milliseconds limite,
                     bool extra, const aparelhos& ap, const std::string& salto) {
  Teste r;
  r.t = Agora();
  if (gw.empty()) {
    r.causa = kWifiDesconectado;
    return r;
  }
  // A device at the gateway's own address is the router: it is not pinged twice. One of the
  // other family than the cycle's cannot be reached (an IPv6-only home, an IPv4 address).
  auto aparelho = [&](const std::string& ip) {
    return ip != gw && enderecoIpv6(ip) == soIpv6 ? ip : std::string();
  };
  const std::string modem = aparelho(ap.IPModem);
  const std::string repetidor = aparelho(ap.IPRep);

  Enderecos lista{roteadorPingavel ? gw : std::string(), modem, repetidor};
  constexpr size_t kPrimeiroInternet = 3;
  const Enderecos& internet = soIpv6 ? alvos6 : alvos.internet;
  lista.insert(lista.end(), internet.begin(), internet.end());
  if (extra && !soIpv6) lista.push_back(alvos.confirmacao);
  const size_t fimInternet = lista.size();
  if (comIpv6) lista.insert(lista.end(), alvos6.begin(), alvos6.end());
  const size_t fimIpv6 = lista.size();
  if (!salto.empty()) lista.push_back(salto);

  const Pings res = Pingar(lista, limite);
  if (!salto.empty()) r.salto = resultado(res, fimIpv6);
  r.rot = resultado(res, 0);
  r.net = menorResposta(res, kPrimeiroInternet, fimInternet);
  if (comIpv6) r.net6 = menorResposta(res, fimInternet, fimIpv6);
  if (r.net >= 0) return r;

  VistoNoTeste visto;
  visto.roteadorCaiu = roteadorPingavel && r.rot < 0;
  visto.temModem = !modem.empty();
  visto.modem = resultado(res, 1);
  visto.temRepetidor = !repetidor.empty();
  visto.repetidor = resultado(res, 2);
  r.causa = causaDoTeste(ap.Papel, visto);
  return r;
}

void Monitor::fecha(const Instante& fim, MotivoFecho motivo) {
  if (!fora) return;
  const aberta o = *fora;
  const bool volta = motivo == MotivoFecho::Volta;
  // A fresh reading only for a real return: the other closings happen while nothing answers.
  const std::string redeAtual = volta ? Info().first : std::string();
  const bool vpn = o.vpn || (volta && VPN());
  const Queda q = fechamento(o, fim, motivo, redeAtual, vpn);
  GravaQueda(q);

  if (grav) {
    grav->fim = q.Fim;
    if (!volta) {
      grav->salva();
      grav.reset();
    }
  }
  std::string linha =
      "VOLTOU  depois de " + FmtDur(static_cast<double>(q.Segundos())) + " (" + q.Causa + ")";
  if (!volta) linha += " - " + std::string(TextoMotivo(motivo));
  LogTxt(q.Fim, linha);

  apagaAberta();
  fora.reset();
  if (AoVoltar) AoVoltar(q, motivo);
}

std::unique_ptr<Monitor> NovoMonitor() {
  auto m = std::make_unique<Monitor>();
  Monitor* p = m.get();
  m->Agora = [] { return Instante::Agora(); };
  m->Esperar = [p](Duracao d) { return p->parar.Espera(d); };
  m->Gateway = gatewayPadrao;
  m->Pingar = pingarPadrao;
  m->Info = [] {
    LeituraWifi l = leitorWifi().Ultima();
    return std::pair(std::move(l.nome), std::move(l.sinal));
  };
  m->PedeInfo = [] { leitorWifi().Pede(); };
  m->Tela = [] { return EstadoTela{}; };
  m->VPN = vpnAtiva;
  m->PingarFora = pingForaDaVpn;
  m->Aparelhos = [](const std::string&, const std::string&) { return aparelhos{}; };
  m->AoRede = [](const std::string&, const std::string&) {};
  m->TestaDNS = dnsPadrao;
  m->AoAtualizar = [](const Status&) {};
  m->AoVoltar = [](const Queda&, MotivoFecho) {};
  m->AoCair = [](const Instante&, const std::string&) {};
  m->AoDormir = [](const Instante&, const Instante&) {};
  m->alvos = alvosInternet();
  m->EsperarDNS = [p](Duracao d) { return p->parar.Espera(d); };
  m->Gateway6 = gatewayPadrao6;
  m->alvos6 = alvosInternet6();
  m->Tracar = tracaCaminho;
  return m;
}

}  // namespace tarvex
