#include "relay/salas.h"

#include <algorithm>

#include "relay/config.h"

namespace tarvex::relay {

Salas::Salas(size_t maxSalas, std::atomic<size_t>& total, Duracao expiracao, Duracao semEncontro,
             const Registro& registro, bool verboso)
    : maxSalas_(maxSalas),
      total_(total),
      expiracao_(expiracao),
      semEncontro_(semEncontro),
      registro_(registro),
      verboso_(verboso) {}

Salas::~Salas() {
  total_ -= salas_.size();
}

bool Salas::reservaSala() {
  // Two threads may race for the last place: the count decides, not the check before it.
  if (total_.fetch_add(1) < maxSalas_) return true;
  --total_;
  return false;
}

void Salas::apaga(Mapa::iterator it) {
  saiDaFila(it->second);
  membros_ -= it->second.membros.size();
  salas_.erase(it);
  --salasAqui_;
  --total_;
}

void Salas::conta(const char* o_que, std::string_view sala, std::string_view membro) const {
  if (!verboso_) return;
  registro_.Linha(std::string(o_que) + " sala=" + registro_.Apelido(sala) +
                  " membro=" + registro_.Apelido(membro));
}

Salas::Membro* Salas::acha(Sala& s, std::string_view id) {
  for (auto& m : s.membros) {
    if (m.Id == id) return &m;
  }
  return nullptr;
}

void Salas::aOutros(Sala& s, std::string_view id, const Texto& t) {
  for (auto& m : s.membros) {
    if (m.canal && m.Id != id) m.canal->Envia(t);
  }
}

void Salas::informa(Sala& s, const Membro& m, bool novo) {
  aOutros(s, m.Id, NovoTexto(MsgMembro({m.Id, m.Estado, m.Perfil}, novo)));
}

void Salas::saiDaFila(Sala& s) {
  if (!s.fila) return;
  s.fila->erase(s.pos);
  s.fila = nullptr;
}

void Salas::liga(Mapa::iterator it) {
  Sala& s = it->second;
  ++conectados_;
  if (s.conectados++ == 0) saiDaFila(s);
  if (s.conectados >= 2) s.encontro = true;
}

void Salas::desliga(Mapa::iterator it) {
  Sala& s = it->second;
  --conectados_;
  if (--s.conectados > 0 || s.membros.empty()) return;
  // The clock only moves forward, so each queue stays in order of expiry.
  s.fila = s.encontro ? &ociosas_ : &avulsas_;
  s.pos = s.fila->insert(s.fila->end(), Ociosa{Relogio::now(), &it->first});
}

bool Salas::Cabe(std::string_view sala) {
  return salas_.find(sala) != salas_.end() || total_ < maxSalas_ || !avulsas_.empty();
}

Salas::Admissao Salas::Admite(const PedidoSala& p, Canal* c, int64_t intervaloMs) {
  auto it = salas_.find(p.Sala);
  if (it == salas_.end()) {
    Varre();
    // Full: the oldest room where nobody met gives way. A room with someone in it never does.
    while (!reservaSala()) {
      if (avulsas_.empty()) return Admissao::SemVaga;
      apaga(salas_.find(*avulsas_.front().id));
      ++cedidas_;
    }
    it = salas_.emplace(p.Sala, Sala{}).first;
    ++salasAqui_;
  }
  Sala& s = it->second;
  Membro* m = acha(s, p.Membro);
  bool novo = m == nullptr;
  if (novo) {
    if (s.membros.size() >= kMaxMembros) {
      c->Envia(NovoTexto(std::string(kMsgCheia)));
      c->Encerra();
      conta("cheia", p.Sala, p.Membro);
      return Admissao::Cheia;
    }
    m = &s.membros.emplace_back();
    ++membros_;
    m->Id = p.Membro;
  } else if (m->canal) {
    // The same computer again while its old connection looks open: that one is dead or
    // about to be; it goes quietly, and the others hear only of the new one.
    Canal* velho = m->canal;
    m->canal = nullptr;
    desliga(it);
    velho->Encerra();
  }
  m->Estado = "online";
  m->Perfil = p.Perfil;
  m->Visto = Relogio::now();
  m->canal = c;
  liga(it);

  std::vector<MembroVisto> outros;
  for (const auto& o : s.membros) {
    if (o.Id != p.Membro) outros.push_back({o.Id, o.Estado, o.Perfil});
  }
  c->Envia(NovoTexto(MsgSala(intervaloMs, outros)));
  informa(s, *m, novo);
  conta(novo ? "novo" : "entrou", p.Sala, p.Membro);
  return Admissao::Admitido;
}

void Salas::Recebe(Canal* c, std::string_view sala, std::string_view membro,
                   const MensagemCliente& msg) {
  auto it = salas_.find(sala);
  if (it == salas_.end()) return;
  Sala& s = it->second;
  Membro* m = acha(s, membro);
  if (!m || m->canal != c) return;
  m->Visto = Relogio::now();
  switch (msg.Tipo) {
    case TipoMensagem::Batida:
      break;
    case TipoMensagem::Evento: {
      // The sender's id makes the message longer than what came in; what the members could
      // not take (it would end their connections) goes to no one.
      std::string t = MsgEvento(m->Id, msg.Valor);
      if (t.size() <= kLimiteMensagemCliente) {
        aOutros(s, m->Id, NovoTexto(std::move(t)));
        ++eventos_;
      }
      break;
    }
    case TipoMensagem::Perfil:
      m->Perfil = msg.Valor;
      informa(s, *m, false);
      break;
    case TipoMensagem::Estado:
      if (m->Estado != msg.Valor) {
        m->Estado = msg.Valor;
        informa(s, *m, false);
      }
      break;
    case TipoMensagem::GrandeDemais:  // the connection closes it
      break;
    case TipoMensagem::Sair:
      conta("saiu", sala, membro);
      retira(it, membro);
      break;
    case TipoMensagem::Remover:
      if (acha(s, msg.Valor)) {
        conta("removido", sala, msg.Valor);
        retira(it, msg.Valor);
      }
      break;
  }
}

void Salas::retira(Mapa::iterator it, std::string_view idVista) {
  Sala& s = it->second;
  std::string id(idVista);  // it may point into the member about to go
  auto pos =
      std::find_if(s.membros.begin(), s.membros.end(), [&](const Membro& m) { return m.Id == id; });
  if (pos == s.membros.end()) return;
  Canal* canal = pos->canal;
  s.membros.erase(pos);
  --membros_;
  if (canal) {
    desliga(it);
    canal->Encerra();
  }
  auto aviso = NovoTexto(MsgRemovido(id));
  for (auto& m : s.membros) {
    if (m.canal) m.canal->Envia(aviso);
  }
  if (s.membros.empty()) apaga(it);
}

void Salas::Desconecta(Canal* c, std::string_view sala, std::string_view membro) {
  auto it = salas_.find(sala);
  if (it == salas_.end()) return;
  Membro* m = acha(it->second, membro);
  if (!m || m->canal != c) return;
  m->canal = nullptr;
  desliga(it);
  m->Visto = Relogio::now();
  conta("caiu", sala, membro);
  // After a goodbye the reason stays; only a connection lost without one is "offline".
  if (m->Estado == "online") {
    m->Estado = "offline";
    informa(it->second, *m, false);
  }
}

size_t Salas::esquece(Fila& f, Duracao prazo, Relogio::time_point agora) {
  size_t n = 0;
  while (!f.empty() && agora - f.front().desde > prazo) {
    apaga(salas_.find(*f.front().id));
    ++n;
  }
  return n;
}

void Salas::Varre() {
  auto agora = Relogio::now();
  size_t esquecidas = esquece(ociosas_, expiracao_, agora) + esquece(avulsas_, semEncontro_, agora);
  if (esquecidas) registro_.Linha("esquecidas " + std::to_string(esquecidas) + " salas sem uso");
}

void Salas::ATodos(const Texto& t) {
  for (auto& [id, s] : salas_) {
    for (auto& m : s.membros) {
      if (m.canal) m.canal->Envia(t);
    }
  }
}

Contagens Salas::Conta() const {
  Contagens c;
  c.Salas = salasAqui_;
  c.Membros = membros_;
  c.Conectados = conectados_;
  c.EventosRepassados = eventos_;
  c.Cedidas = cedidas_;
  return c;
}

bool Salas::Conhece(std::string_view sala) const {
  return salas_.find(sala) != salas_.end();
}

}  // namespace tarvex::relay
