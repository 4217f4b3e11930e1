/*
 * Learns the first address past the home network on the way to an internet target, and from its
 * answers during an outage tells the access line from the operator's network. Antes gives a cycle
 * the hop to measure and asks for a trace when none is known; Depois takes the result. Roda, on
 * another thread, does the slow trace through Aprende. mu_ guards the request, the learned hop and
 * geracao_; the other fields are unlocked, so Antes, Depois and Confirmado belong on one thread.
 */
#include "monitor/trilha.h"

#include <utility>

#include "monitor/sondas.h"

namespace tarvex {

namespace {

// An IPv4 address in network byte order as its four bytes in written order.
struct Bytes {
  uint8_t a, b, c, d;
};
Bytes bytes(uint32_t ip) {
  return {static_cast<uint8_t>(ip), static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip >> 16),
          static_cast<uint8_t>(ip >> 24)};
}

}  // namespace

bool enderecoDaCasa(uint32_t ip) {
  const Bytes x = bytes(ip);
  return x.a == 10 || (x.a == 172 && (x.b & 0xF0) == 16) || (x.a == 192 && x.b == 168) ||
         (x.a == 169 && x.b == 254);
}

bool enderecoDeSalto(uint32_t ip) {
  const Bytes x = bytes(ip);
  return x.a != 0 && x.a != 127 && x.a < 224;
}

std::string primeiroDaOperadora(const std::string& gw, const std::vector<Salto>& caminho) {
  for (const Salto& s : caminho) {
    if (s.destino) break;
    if (s.endereco.empty() || s.endereco == gw) continue;
    auto ip = ipParaUint32(s.endereco);
    if (!ip || !enderecoDeSalto(*ip)) break;  // no router answers from there: a bad reply
    if (enderecoDaCasa(*ip)) continue;
    return ipTxt(*ip);
  }
  return {};
}

std::optional<Salto> saltoDaResposta(int ttl, uint32_t estado, uint32_t endereco,
                                     uint32_t destino) {
  Salto s{ttl, ipTxt(endereco), false};
  const bool inalcancavel = estado == kEstadoRedeInalcancavel || estado == kEstadoHostInalcancavel;
  // An unreachable reply sent by the destination itself still proves that the path got there.
  if (estado == kEstadoSucesso || (inalcancavel && endereco == destino)) {
    s.destino = true;
    return s;
  }
  // A router that has no way further answers for its hop all the same.
  if ((estado == kEstadoTtlExpirado || inalcancavel) && endereco != 0) return s;
  return std::nullopt;
}

std::vector<Salto> leSaidaTrilha(std::string_view saida) {
  std::vector<Salto> caminho;
  while (!saida.empty() && caminho.size() < static_cast<size_t>(kMaxSaltos)) {
    const size_t fim = saida.find('\n');
    std::string_view linha = saida.substr(0, fim);
    saida = fim == std::string_view::npos ? std::string_view() : saida.substr(fim + 1);
    Salto s{static_cast<int>(caminho.size()) + 1, {}, false};
    if (linha != "-") {
      constexpr std::string_view kFim = " fim";
      if (linha.ends_with(kFim)) {
        s.destino = true;
        linha.remove_suffix(kFim.size());
      }
      // Only the dotted form the helper writes: 15 characters at most.
      auto ip = linha.size() <= 15 ? ipParaUint32(linha) : std::nullopt;
      // The TTL is the line's position, so a bad line ends the reading instead of being skipped;
      // the hops before it are kept.
      if (!ip || linha.find(':') != std::string_view::npos) break;
      s.endereco = ipTxt(*ip);
    }
    caminho.push_back(std::move(s));
    if (caminho.back().destino) break;
  }
  return caminho;
}

TrechoOperadora trechoDoSalto(int respondeu, int calou) {
  if (respondeu <= 0 && calou <= 0) return TrechoOperadora::Desconhecido;
  // A tie goes to the access line: 3 answers and 3 silences give LinhaAcesso.
  return respondeu > calou ? TrechoOperadora::RedeOperadora : TrechoOperadora::LinhaAcesso;
}

void contaSalto(aberta& o, const std::string& salto, int net, int resultado) {
  // Counts only while net is negative, and only for the hop the outage holds; -2 counts for
  // neither side.
  if (o.salto.empty() || salto != o.salto || net >= 0 || resultado == -2) return;
  ++(resultado >= 0 ? o.saltoRespondeu : o.saltoCalou);
}

std::string trechoDaAberta(const aberta& o) {
  if (o.salto.empty()) return {};
  return textoTrecho(trechoDoSalto(o.saltoRespondeu, o.saltoCalou), o.salto);
}

Trilha::Trilha(Tracar tracar) : tracar_(std::move(tracar)) {}

void Trilha::pede(const std::string& gw, const std::string& destino, const Instante& agora) {
  ultimoPedido_ = agora;
  {
    std::lock_guard trava(mu_);
    destino_ = destino;
    gwDoPedido_ = gw;
    pedido_ = true;
  }
  acorda_.Acorda();
}

std::string Trilha::Antes(const std::string& gw, const std::string& rede, bool vpn,
                          const std::string& destino, const Instante& agora) {
  const bool semCaminho = gw.empty() || gw == kSemGateway || vpn;
  const std::string chave = semCaminho ? std::string() : gw + "|" + rede + "|" + destino;
  if (chave != chave_) {
    // Another network or route: the hop learned for the last one says nothing of this one.
    chave_ = chave;
    ultimoPedido_.reset();
    std::lock_guard trava(mu_);
    salto_.clear();
    pedido_ = false;
    // A trace still running for the old path carries the old number, so Aprende drops its result.
    ++geracao_;
  }
  std::string salto;
  {
    std::lock_guard trava(mu_);
    salto = salto_;
  }
  if (salto != saltoDoCiclo_) {
    saltoDoCiclo_ = salto;
    confirmado_ = false;
    silencios_ = 0;
  }
  if (!semCaminho && salto.empty() &&
      (!ultimoPedido_ || agora.Menos(*ultimoPedido_) >= kReaprender)) {
    pede(gw, destino, agora);
  }
  return salto;
}

void Trilha::Depois(int salto, bool internet) {
  if (saltoDoCiclo_.empty() || salto == -2) return;
  if (salto >= 0) {
    confirmado_ = true;
    silencios_ = 0;
    return;
  }
  // Silence without internet neither counts nor resets the streak.
  if (!internet || ++silencios_ < kSilenciosParaEsquecer) return;
  // Silent while the internet answers: the path moved, or the hop never answers pings.
  std::lock_guard trava(mu_);
  // Aprende may have stored another hop since this cycle's Antes; that one is kept.
  if (salto_ == saltoDoCiclo_) salto_.clear();
  silencios_ = 0;
}

bool Trilha::Confirmado() const {
  return confirmado_;
}

std::string Trilha::Atual() const {
  std::lock_guard trava(mu_);
  return salto_;
}

bool Trilha::Pendente() const {
  std::lock_guard trava(mu_);
  return pedido_;
}

void Trilha::Aprende() {
  std::string destino, gw;
  uint64_t geracao;
  {
    std::lock_guard trava(mu_);
    if (!pedido_) return;
    pedido_ = false;
    destino = destino_;
    gw = gwDoPedido_;
    geracao = geracao_;
  }
  // Traced without the lock, so Antes need not wait for the network.
  std::string salto = primeiroDaOperadora(gw, tracar_(destino));
  std::lock_guard trava(mu_);
  if (geracao == geracao_) salto_ = std::move(salto);
}

void Trilha::Roda(const Sinal& parar) {
  while (!parar.Disparado()) {
    if (acorda_.Espera(std::chrono::hours(1), parar)) Aprende();
  }
}

}  // namespace tarvex
