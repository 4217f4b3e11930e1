// What the relay tells: the welcome, members coming and going, their events, a full room.
#include <algorithm>
#include <charconv>
#include <optional>

#include "records/textos.h"
#include "room/alheio.h"
#include "room/conexao.h"
#include "room/envelope.h"

namespace tarvex {
namespace {

constexpr std::string_view kAlguem = "Alguém";
// The causes this program writes are at most 18 characters; room for another copy's longer ones.
constexpr size_t kMaxCausa = 40;
// A relay may ask for any interval; beyond this one a year passes between heartbeats anyway,
// and the sums with it stay far from overflowing.
constexpr int64_t kIntervaloMaximoMs = int64_t{1} << 40;

Duracao intervaloDe(int64_t milis) {
  return std::chrono::milliseconds(std::min(milis, kIntervaloMaximoMs));
}

// A whole decimal number with an optional sign; anything else, and what does not fit, is 0.
int64_t segundosDe(std::string_view texto) {
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  int64_t v = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size()) return 0;
  return v;
}

std::string_view valor(const std::map<std::string, std::string>& corpo, const char* chave) {
  auto it = corpo.find(chave);
  return it == corpo.end() ? std::string_view() : std::string_view(it->second);
}

// "HH:MM" of a Stamp text ("YYYY-MM-DD HH:MM:SS"), or nullopt when it is not one.
std::optional<std::string> horaDoStamp(std::string_view stamp) {
  if (stamp.size() < 16 || stamp[13] != ':') return std::nullopt;
  for (size_t i : {11, 12, 14, 15}) {
    if (stamp[i] < '0' || stamp[i] > '9') return std::nullopt;
  }
  int hh = (stamp[11] - '0') * 10 + (stamp[12] - '0');
  int mm = (stamp[14] - '0') * 10 + (stamp[15] - '0');
  if (hh > 23 || mm > 59) return std::nullopt;
  return std::string(stamp.substr(11, 5));
}

// What every message about a member must carry before anything of it is looked at: an id of the
// right form, and sealed texts of a sealed text's form.
bool membroEmForma(const msgServidor& m) {
  return IdMembroValido(m.id) && SeladoValido(m.perfil) && SeladoValido(m.d);
}

}  // namespace

bool Conexao::vale(const std::shared_ptr<const Sala>& daConexao,
                   std::optional<uint64_t> daGeracao) const {
  return sala == daConexao && (!daGeracao || *daGeracao == geracao);
}

void Conexao::recebe(const std::shared_ptr<const Sala>& daConexao, std::string_view texto,
                     std::optional<uint64_t> daGeracao) {
  {
    std::lock_guard trava(mu);
    if (!daConexao || !vale(daConexao, daGeracao)) return;
  }
  auto m = LeMsgServidor(texto);
  if (!m) return;
  Instante agora = Agora();

  if (m->t == "sala") {
    boasVindas(daConexao, daGeracao, *m, agora);
  } else if (m->t == "cheia") {
    bool pedida = false;
    {
      std::lock_guard trava(mu);
      if (!vale(daConexao, daGeracao)) return;
      // Only the answer to a join the user asked for gives the room up; coming back by itself
      // (start-up, a reconnect), this computer keeps its code and shows the room as full.
      pedida = entrando;
      if (pedida) {
        sala.reset();
        entrando = false;
      } else {
        cheia = true;
      }
      pessoas.clear();
      ++geracao;
    }
    derruba(true);
    if (pedida) AoSalaCheia();
    AoMudar();
  } else if (m->t == "evento") {
    if (membroEmForma(*m)) evento(daConexao, daGeracao, *m, agora);
  } else if (m->t == "membro") {
    if (membroEmForma(*m) && EstadoValido(m->estado)) membro(daConexao, daGeracao, *m, agora);
  } else if (m->t == "removido") {
    if (!IdMembroValido(m->id)) return;
    {
      std::lock_guard trava(mu);
      if (!vale(daConexao, daGeracao)) return;
      pessoas.erase(m->id);
    }
    AoMudar();
  } else if (m->t == "intervalo") {
    std::lock_guard trava(mu);
    if (vale(daConexao, daGeracao) && m->ms >= kIntervaloMinimoMs) intervalo = intervaloDe(m->ms);
  }
}

void Conexao::boasVindas(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g,
                         const msgServidor& m, const Instante& agora) {
  {
    std::lock_guard trava(mu);
    // The room may have changed since recebe looked; a welcome of the old one must not count.
    if (!vale(s, g)) return;
    if (m.intervalo >= kIntervaloMinimoMs) intervalo = intervaloDe(m.intervalo);
    std::map<std::string, Pessoa> novas;
    for (const auto& e : m.membros) {
      if (novas.size() >= maxOutros) break;
      if (!IdMembroValido(e.id) || e.id == MeuId || novas.count(e.id) > 0 ||
          !EstadoValido(e.estado) || !SeladoValido(e.perfil)) {
        continue;
      }
      Pessoa p;
      p.Id = e.id;
      p.Estado = e.estado;
      p.Desde = agora;
      lePerfil(*s, p, e.perfil);
      novas[e.id] = std::move(p);
    }
    pessoas = std::move(novas);
    conectado = true;
    entrando = false;
    cheia = false;
    dormiuPendente = false;
  }
  enviaFila();
  AoMudar();
}

void Conexao::evento(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g,
                     const msgServidor& m, const Instante& agora) {
  auto claro = s->Abre(deB64u(m.d));
  if (!claro) return;
  auto corpo = LeMsg(*claro);
  std::optional<EnvelopeV2> env;
  if (s->Versao == 2) {
    // Said by the member the relay names, not said before, and said lately; else not at all.
    env = LeEnvelopeV2(corpo);
    if (!env || env->de != m.id) return;
    Duracao idade = agora.Menos(Instante::DeUnixMs(env->em));
    if (idade > kIdadeMaximaV2 || idade < -kIdadeMaximaV2) return;
  }
  {
    std::lock_guard trava(mu);
    if (!vale(s, g)) return;
    if (env) {
      Contadores& visto = contadores[m.id];
      if (env->n <= visto.evento) return;
      visto.evento = env->n;
      esqueceContadores();
    }
    auto it = pessoas.find(m.id);
    if (it != pessoas.end()) {
      std::string_view tipo = valor(corpo, "tipo");
      if (tipo == "dormiu") {
        it->second.Dormiu = true;
      } else if (tipo == "voltou") {
        std::string hora =
            horaDoStamp(valor(corpo, "inicio")).value_or(FormataLocal(agora, "%H:%M"));
        it->second.UltimaQueda = FmtDur(static_cast<double>(segundosDe(valor(corpo, "seg")))) +
                                 " · " + TextoAlheio(valor(corpo, "causa"), kMaxCausa) + " · às " +
                                 hora;
      }
    }
  }
  AoMudar();
}

void Conexao::membro(const std::shared_ptr<const Sala>& s, std::optional<uint64_t> g,
                     const msgServidor& m, const Instante& agora) {
  std::string antigo, novo, nomeDele;
  bool dormiu = false;
  {
    std::lock_guard trava(mu);
    if (!vale(s, g) || m.id == MeuId) return;
    // A room holds so many; a relay naming more is not believed beyond them.
    if (pessoas.count(m.id) == 0 && pessoas.size() >= maxOutros) return;
    auto [it, criada] = pessoas.try_emplace(m.id);
    Pessoa& p = it->second;
    if (criada) p.Id = m.id;
    antigo = p.Estado;
    if (!m.perfil.empty() && lePerfil(*s, p, m.perfil)) p.Dormiu = true;
    if (p.Nome.empty()) p.Nome = kAlguem;
    if (m.estado != p.Estado) {
      p.Estado = m.estado;
      p.Desde = agora;
      p.AoVivo = true;
    }
    novo = p.Estado;
    dormiu = p.Dormiu;
    if (novo == "online") p.Dormiu = false;
    nomeDele = p.Nome;
  }

  if (antigo == "online" && novo == "offline") {
    AoAlerta(m.id, "A internet de " + nomeDele + " caiu",
             "Às " + FormataLocal(agora, "%H:%M:%S") + ". Você vai ser avisado quando voltar.",
             true);
    AoCaiu(m.id, nomeDele);
  } else if (antigo == "offline" && novo == "online" && dormiu) {
    AoAlerta(m.id, nomeDele + " voltou",
             "Não era queda de internet: o computador de " + nomeDele + " estava dormindo.", false);
  } else if (antigo == "offline" && novo == "online") {
    AoAlerta(m.id, nomeDele + " voltou", "A internet de " + nomeDele + " voltou.", false);
  } else if (m.novo && novo == "online") {
    AoAlerta(m.id, nomeDele + " se conectou",
             nomeDele + " entrou na sala. Agora um avisa o outro quando a internet cair.", false);
  }
  AoMudar();
  // Whoever comes online may have missed this computer's last outage (it was away, or the relay
  // restarted and this one came back first); receiving it twice only sets the same text.
  if (novo == "online" && antigo != "online") {
    bool reenvia = false;
    {
      std::lock_guard trava(mu);
      reenvia =
          !ultimaQueda.empty() && std::find(fila.begin(), fila.end(), ultimaQueda) == fila.end();
      if (reenvia) fila.push_back(ultimaQueda);
    }
    if (reenvia) enviaFila();
  }
}

// Under mu: a v2 profile is this member's own and not older than one already taken.
bool Conexao::perfilAceito(const Sala& s, const Pessoa& p,
                           const std::map<std::string, std::string>& corpo) {
  if (s.Versao != 2) return true;
  auto env = LeEnvelopeV2(corpo);
  if (!env || env->de != p.Id || env->tipo != "perfil") return false;
  Contadores& visto = contadores[p.Id];
  if (env->n < visto.perfil) return false;
  visto.perfil = env->n;
  esqueceContadores();
  return true;
}

void Conexao::esqueceContadores() {
  // Only those of members held are worth keeping once there are more than a room could hold.
  if (contadores.size() <= 4 * (maxOutros + 1)) return;
  for (auto it = contadores.begin(); it != contadores.end();) {
    it = pessoas.count(it->first) ? std::next(it) : contadores.erase(it);
  }
}

bool Conexao::lePerfil(const Sala& s, Pessoa& p, std::string_view selado) {
  bool dormiu = false;
  auto claro = s.Abre(deB64u(selado));
  std::map<std::string, std::string> corpo;
  if (claro) corpo = LeMsg(*claro);
  if (claro && perfilAceito(s, p, corpo)) {
    dormiu = valor(corpo, "dormiu") == "1";
    if (auto it = corpo.find("nome"); it != corpo.end()) {
      if (std::string nome = TextoAlheio(it->second, kMaxNome); !nome.empty()) p.Nome = nome;
    }
    if (auto it = corpo.find("versao"); it != corpo.end()) p.Versao = VersaoAlheia(it->second);
  }
  if (p.Nome.empty()) p.Nome = kAlguem;
  return dormiu;
}

}  // namespace tarvex
