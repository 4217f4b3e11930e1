#include "room/conexao.h"

#include <algorithm>
#include <utility>

#include "base/minusculas.h"
#include "records/textos.h"
#include "room/alheio.h"
#include "room/envelope.h"

namespace tarvex {

using namespace std::chrono_literals;

std::unique_ptr<Conexao> NovaConexao(std::string meuId, std::string meuNome, std::string versao) {
  auto c = std::make_unique<Conexao>();
  c->MeuId = std::move(meuId);
  c->MeuNome = std::move(meuNome);
  c->Versao = std::move(versao);
  c->Servidor = OrigemServidor();
  return c;
}

Conexao::~Conexao() {
  fim_.Dispara();
  {
    std::lock_guard trava(mu);
    ++geracao;  // a connection still being opened is closed when it arrives
  }
  derruba(false);
  sinaliza();
  if (tarefa_.joinable()) tarefa_.join();
}

void Conexao::Iniciar() {
  std::call_once(inicio_, [this] { tarefa_ = std::jthread([this] { laco(); }); });
}

void Conexao::laco() {
  const Duracao maxima = 4 * Tempos.unidade;
  Duracao espera = Tempos.unidade;
  while (!fim_.Disparado()) {
    std::shared_ptr<const Sala> s;
    std::string membro, servidor;
    bool parado = false;
    uint64_t g = 0;
    {
      std::lock_guard trava(mu);
      s = sala;
      parado = parar;
      membro = MeuId;
      servidor = Servidor;
      g = geracao;
    }
    if (parado || !s) {
      dorme(Tempos.ocioso);
      continue;
    }
    if (!s->Derivada) {
      // The slow derivation runs here, on the room's own task, once per code.
      std::shared_ptr<const Sala> d;
      {
        std::lock_guard trava(mu);
        d = derivada;
      }
      if (!d || d->Codigo != s->Codigo) d = std::make_shared<const Sala>(NovaSala(s->Codigo));
      std::lock_guard trava(mu);
      derivada = d;
      if (sala == s) sala = d;
      continue;  // read again: the room may have changed meanwhile
    }

    // A wake-up given before this attempt is answered by it; left pending, it would cut short
    // the wait after it (the long one after a refusal as full, above all).
    dorme(Duracao::zero());
    std::string endereco = EnderecoSala(servidor, *s, membro, sela(*s, perfil()));
    auto discado = DialWS(endereco, Tempos.dial);
    if (!discado) {
      dorme(espera);
      espera = std::min(2 * espera, maxima);
      continue;
    }
    std::shared_ptr<WS> c(std::move(discado.valor()));
    bool emDia = false;
    {
      std::lock_guard trava(mu);
      // Opened for a room, a profile or a run that is no longer current: of no use.
      emDia = g == geracao && !parar && sala == s && !fim_.Disparado();
      if (emDia) {
        ws = c;
        intervalo = kIntervalo;
        ultimoRecebido = Instante::Agora();
        pEnviados = qRecebidos = confirmaEm = 0;
      }
    }
    if (!emDia) {
      c->Fechar();
      dorme(espera);  // whoever made it stale gave the wake-up, so this does not wait
      continue;
    }

    Sinal pare;
    std::jthread batida([this, c, &pare] { bate(c, pare); });
    for (;;) {
      auto m = c->Le();
      if (!m) break;
      bool q = m.valor() == "q";
      {
        std::lock_guard trava(mu);
        ultimoRecebido = Instante::Agora();
        if (q && ws == c && ++qRecebidos >= confirmaEm) semConfirmacao.clear();
      }
      if (!q) recebe(s, m.valor(), g);
      espera = Tempos.unidade;
    }
    pare.Dispara();
    c->Fechar();
    batida.join();
    bool estava = false, recusada = false;
    {
      std::lock_guard trava(mu);
      recusada = cheia && sala == s;
      if (ws == c) {
        // It ended by itself: what the relay may never have read goes out again.
        ws.reset();
        fila.insert(fila.begin(), std::make_move_iterator(semConfirmacao.begin()),
                    std::make_move_iterator(semConfirmacao.end()));
      }
      semConfirmacao.clear();
      estava = conectado;
      conectado = false;
    }
    if (estava) AoMudar();

    if (recusada) {
      // Full again on the next try is as likely as not: no hammering of the relay meanwhile.
      dorme(Tempos.depoisCheia);
      continue;
    }
    dorme(espera);
    espera = std::min(2 * espera, maxima);
  }
}

void Conexao::bate(const std::shared_ptr<WS>& conexao, const Sinal& pare) {
  Instante ultimaBatida = Instante::Agora();
  while (!pare.Espera(Tempos.passo)) {
    Duracao iv;
    Instante recebido;
    {
      std::lock_guard trava(mu);
      iv = intervalo;
      recebido = ultimoRecebido;
    }
    Instante agora = Instante::Agora();
    if (agora.Menos(recebido) > iv + Tempos.folga) {
      conexao->Fechar();
      return;
    }
    if (agora.Menos(ultimaBatida) >= iv) {
      {
        std::lock_guard trava(mu);
        ++pEnviados;  // counted before it can be answered
      }
      if (conexao->EnviaTexto("p")) {
        conexao->Fechar();
        return;
      }
      ultimaBatida = agora;
    }
  }
}

void Conexao::sinaliza() {
  acorda.Acorda();
}

void Conexao::dorme(Duracao d) {
  acorda.Espera(d, fim_);
}

bool Conexao::envia(std::string_view texto) {
  std::shared_ptr<WS> c;
  {
    std::lock_guard trava(mu);
    c = ws;
  }
  return c && enviaEm(c, texto);
}

bool Conexao::enviaEm(const std::shared_ptr<WS>& conexao, std::string_view texto) {
  if (conexao->EnviaTexto(texto)) {
    conexao->Fechar();  // ends the reader, which leads to a new connection
    return false;
  }
  return true;
}

void Conexao::enfileira(std::string corpo) {
  {
    std::lock_guard trava(mu);
    fila.push_back(std::move(corpo));
  }
  enviaFila();
}

void Conexao::enviaFila() {
  std::shared_ptr<const Sala> s;
  std::shared_ptr<WS> c;
  std::deque<std::string> lote;
  {
    std::lock_guard trava(mu);
    // One sender at a time keeps the order; the one at work also takes what comes meanwhile.
    if (enviando || !sala || !conectado || entrando) return;
    s = sala;
    c = ws;
    lote.swap(fila);
    enviando = true;
  }
  for (;;) {
    // Sealed for the room read with the connection, and sent on that connection only; then a
    // "p", whose answer proves the relay read them.
    size_t enviados = 0;
    while (c && enviados < lote.size() &&
           enviaEm(c, jsonMsg({"t", "evento", "d", sela(*s, lote[enviados])}))) {
      std::lock_guard trava(mu);
      if (ws == c) semConfirmacao.push_back(lote[enviados]);
      ++enviados;
    }
    bool enviou = c && enviados == lote.size();
    if (enviou && enviados > 0) {
      {
        std::lock_guard trava(mu);
        confirmaEm = ++pEnviados;
      }
      enviou = !c->EnviaTexto("p");
    }
    std::lock_guard trava(mu);
    if (!enviou) {
      // Back in order, ahead of what came meanwhile: what this connection may not have carried,
      // then what was not sent at all.
      fila.insert(fila.begin(), std::make_move_iterator(lote.begin() + enviados),
                  std::make_move_iterator(lote.end()));
      if (ws == c) {
        fila.insert(fila.begin(), std::make_move_iterator(semConfirmacao.begin()),
                    std::make_move_iterator(semConfirmacao.end()));
        semConfirmacao.clear();
      }
      enviando = false;
      return;
    }
    if (fila.empty() || sala != s || ws != c || !conectado || entrando) {
      enviando = false;
      return;
    }
    lote.clear();
    lote.swap(fila);
  }
}

std::string Conexao::perfil() {
  bool dormiu = false;
  std::string versao;
  {
    std::lock_guard trava(mu);
    dormiu = dormiuPendente;
    versao = Versao;
  }
  std::vector<std::string> pares = {"tipo",   "perfil", "nome", TextoAlheio(nome(), kMaxNome),
                                    "versao", versao};
  if (dormiu) {
    pares.push_back("dormiu");
    pares.push_back("1");
  }
  return MontaMsg(pares);
}

std::string Conexao::sela(const Sala& s, std::string_view corpo) {
  if (s.Versao != 2) return b64u(s.Fecha(corpo));
  std::string id;
  uint64_t n = 0;
  {
    std::lock_guard trava(mu);
    id = MeuId;
    n = ultimoContador = ProximoContador(ultimoContador, Instante::Agora().UnixMs());
  }
  return b64u(s.Fecha(CabecalhoV2(id, n, Agora().UnixMs()) + "\n" + std::string(corpo)));
}

std::string Conexao::nome() {
  std::lock_guard trava(mu);
  return MeuNome;
}

void Conexao::derruba(bool educado) {
  std::shared_ptr<WS> c;
  {
    std::lock_guard trava(mu);
    c = std::exchange(ws, nullptr);
  }
  if (!c) return;
  if (educado) {
    c->FechaEducado();
  } else {
    c->Fechar();
  }
}

void Conexao::EntrarNaSala(std::string_view codigo, bool quieto) {
  bool naSala = false;
  {
    std::lock_guard trava(mu);
    naSala = sala && conectado;
  }
  if (naSala) {
    envia(jsonMsg({"t", "sair"}));
    std::this_thread::sleep_for(Tempos.depoisSair);
  }
  {
    std::lock_guard trava(mu);
    // Keys are derived on the connection task; a v2 code's derivation is slow.
    sala = codigo.empty() ? nullptr : std::make_shared<const Sala>(SalaSemChaves(codigo));
    entrando = !codigo.empty() && !quieto;
    cheia = false;
    pessoas.clear();
    ++geracao;
  }
  derruba(false);
  sinaliza();
  AoMudar();
}

void Conexao::MudarNome(std::string novo) {
  std::shared_ptr<const Sala> s;
  {
    std::lock_guard trava(mu);
    MeuNome = std::move(novo);
    s = sala;
  }
  if (s && s->Derivada) envia(jsonMsg({"t", "perfil", "d", sela(*s, perfil())}));
}

void Conexao::Sair(std::string_view motivo) {
  bool estava = false;
  {
    std::lock_guard trava(mu);
    parar = true;
    estava = conectado;
    ++geracao;
  }
  if (estava) {
    envia(jsonMsg({"t", "estado", "e", std::string(motivo)}));
    std::this_thread::sleep_for(Tempos.depoisEstado);
  }
  derruba(true);
}

void Conexao::Acordar() {
  {
    std::lock_guard trava(mu);
    parar = false;
  }
  sinaliza();
}

void Conexao::MudarServidor(std::string origem) {
  {
    std::lock_guard trava(mu);
    if (Servidor == origem) return;
    Servidor = std::move(origem);
    ++geracao;  // a connection being opened to the old relay is of no use
  }
  derruba(false);
  sinaliza();
}

void Conexao::TentarAgora() {
  sinaliza();
}

void Conexao::Remover(std::string_view id) {
  envia(jsonMsg({"t", "remover", "id", std::string(id)}));
  {
    std::lock_guard trava(mu);
    pessoas.erase(std::string(id));
  }
  AoMudar();
}

void Conexao::AvisaQueda(const Queda& q) {
  std::string corpo = MontaMsg({"tipo", "voltou", "seg", std::to_string(q.Segundos()), "causa",
                                q.Causa, "inicio", Stamp(q.Inicio)});
  {
    std::lock_guard trava(mu);
    ultimaQueda = corpo;
  }
  enfileira(std::move(corpo));
}

void Conexao::AvisaDormiu(const Instante& inicio, const Instante& fim) {
  {
    std::lock_guard trava(mu);
    fila.push_back(MontaMsg({"tipo", "dormiu", "inicio", Stamp(inicio), "fim", Stamp(fim)}));
    dormiuPendente = true;
    ++geracao;  // a connection being opened now carries a profile without the mark
  }
  derruba(false);
  sinaliza();
}

bool Conexao::Conectado() {
  std::lock_guard trava(mu);
  return conectado;
}

bool Conexao::Cheia() {
  std::lock_guard trava(mu);
  return cheia && sala;
}

bool Conexao::Entrando() {
  std::lock_guard trava(mu);
  return entrando && sala;
}

std::string Conexao::Codigo() {
  std::lock_guard trava(mu);
  return sala ? sala->Codigo : std::string();
}

std::vector<Pessoa> Conexao::Pessoas() {
  std::vector<Pessoa> copia;
  {
    std::lock_guard trava(mu);
    copia.reserve(pessoas.size());
    for (const auto& [id, p] : pessoas)
      copia.push_back(p);
  }
  std::vector<std::pair<std::string, size_t>> chaves;
  chaves.reserve(copia.size());
  for (size_t i = 0; i < copia.size(); ++i)
    chaves.emplace_back(Minusculas(copia[i].Nome), i);
  // Equal names keep the map's order, by id.
  std::stable_sort(chaves.begin(), chaves.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pessoa> ordem;
  ordem.reserve(copia.size());
  for (const auto& [chave, i] : chaves)
    ordem.push_back(std::move(copia[i]));
  return ordem;
}

}  // namespace tarvex
