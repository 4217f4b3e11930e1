// "/api/acao": the one entry through which the pages change settings and give commands.
#include "web/acao.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/minusculas.h"
#include "core/app.h"
#include "core/sistema.h"
#include "monitor/sondas.h"
#include "records/dados.h"
#include "records/extrato.h"
#include "records/relatorio.h"
#include "room/sala.h"
#include "room/servidor.h"
#include "shell/shell.h"
#include "web/resposta.h"

namespace tarvex {
namespace {

using json = nlohmann::ordered_json;

// Fills the text fields named by the pairs from an object; false for a value that is not text.
bool leCampos(const json& v, std::initializer_list<std::pair<const char*, std::string*>> campos) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = true;
  for (const auto& [k, valor] : v.items()) {
    for (const auto& [chave, campo] : campos) {
      if (!IguaisSemCaixaAscii(k, chave)) continue;
      if (valor.is_string())
        *campo = valor.get<std::string>();
      else if (!valor.is_null())
        ok = false;
      break;
    }
  }
  return ok;
}

// The code point at s[i] and its length; a stray byte is itself with length 1.
std::pair<uint32_t, size_t> runa(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {b, 1};
  uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

bool espaco(uint32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// "AAAA-MM", a month the statement can be made of.
std::optional<std::pair<int, int>> leMes(std::string_view t) {
  auto d = t.size() == 7 ? leDia(std::string(t) + "-01") : std::nullopt;
  if (!d || d->ano < 1970) return std::nullopt;
  return std::pair{d->ano, d->mes};
}

bool ligado(const std::string& valor) {
  return valor == "1";
}

Resposta falha(const std::string& msg) {
  nlohmann::json r = {{"ok", false}};
  if (!msg.empty()) r["msg"] = msg;
  return respostaJSON(r, false);
}

// A relay on the home network over plain ws:// carries the room's sealed messages unprotected
// on the way (what members say stays sealed): the user says yes to it first.
Resposta confirmaServidor(const std::string& origem) {
  nlohmann::json r = {{"ok", false},
                      {"confirmar", true},
                      {"servidor", origem},
                      {"msg", "O servidor " + origem +
                                  " não usa conexão segura (wss://). Use só se ele estiver na "
                                  "sua casa. Usar mesmo assim?"}};
  return respostaJSON(r, false);
}

// Whether the room dialog may save an origin: nullopt when it may (empty is the default), else
// the reply to give.
std::optional<Resposta> recusaServidor(const std::string& origem, bool confirmado) {
  if (origem.empty()) return std::nullopt;
  switch (ConfereServidor(origem)) {
    case ServidorAceito::Sim:
      return std::nullopt;
    case ServidorAceito::Confirmar:
      if (confirmado) return std::nullopt;
      return confirmaServidor(origem);
    case ServidorAceito::Nao:
      break;
  }
  return falha("Esse endereço de servidor não parece certo. Ele é tipo wss://sala.exemplo.com.br.");
}

}  // namespace

std::optional<pedidoAcao> LePedidoAcao(std::string_view corpo) {
  std::istringstream entrada(std::string(corpo.substr(0, 4096)));
  json v;
  try {
    entrada >> v;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  pedidoAcao p;
  if (!leCampos(v, {{"acao", &p.Acao}, {"valor", &p.Valor}})) return std::nullopt;
  return p;
}

std::optional<pedidoAparelho> LePedidoAparelho(std::string_view texto) {
  json v = json::parse(texto, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  pedidoAparelho p;
  if (!leCampos(v, {{"rede", &p.Rede}, {"papel", &p.Papel}, {"ip", &p.Ip}})) return std::nullopt;
  return p;
}

std::string aparaEspacos(std::string_view s) {
  size_t ini = 0;
  while (ini < s.size()) {
    auto [c, n] = runa(s, ini);
    if (!espaco(c) || n == 0) break;
    ini += n;
  }
  size_t fim = ini;
  for (size_t i = ini; i < s.size();) {
    auto [c, n] = runa(s, i);
    i += n;
    if (!espaco(c)) fim = i;
  }
  return std::string(s.substr(ini, fim - ini));
}

size_t contaCaracteres(std::string_view s) {
  size_t total = 0;
  for (size_t i = 0; i < s.size(); ++total)
    i += runa(s, i).second;
  return total;
}

bool ipPrivado(std::string_view texto) {
  auto ip = ipParaUint32(texto);
  if (!ip) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(&*ip);  // network byte order
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

Resposta App::acao(const Pedido& p) {
  if (p.metodo != "POST") return respostaErro(405, "use POST");
  auto pedido = LePedidoAcao(p.corpo);
  if (!pedido) return respostaErro(400, "pedido inválido");
  const std::string& a = pedido->Acao;
  const std::string& v = pedido->Valor;
  nlohmann::json r = {{"ok", true}};

  std::shared_ptr<SalaApp> sala = conexao();
  auto entraNaSala = [&](const std::string& codigo) {
    if (sala) sala->EntrarNaSala(codigo, false);
    {
      std::lock_guard trava(mu);
      cfg.Sala = codigo;
    }
    salvaConfig();
  };
  auto mudaServidor = [&](std::string origem) {
    if (origem == ServidorPadrao()) origem.clear();
    {
      std::lock_guard trava(mu);
      if (cfg.Servidor == origem) return;
      cfg.Servidor = origem;
    }
    if (sala) sala->MudarServidor(OrigemServidor(origem));
    salvaConfig();
  };

  if (a == "som" || a == "janela" || a == "usarNavegador") {
    {
      std::lock_guard trava(mu);
      if (a == "som")
        cfg.Som = ligado(v);
      else if (a == "janela")
        cfg.Janela = ligado(v);
      else
        cfg.Navegador = ligado(v);
    }
    salvaConfig();
  } else if (a == "login") {
    if (Erro e = defineLogin(ligado(v))) return falha("Não consegui mudar essa opção: " + *e);
  } else if (a == "nome") {
    std::string nome = aparaEspacos(v);
    size_t n = contaCaracteres(nome);
    if (n < 1 || n > 30) return falha("O nome precisa ter de 1 a 30 letras.");
    {
      std::lock_guard trava(mu);
      cfg.Nome = nome;
    }
    if (sala) sala->MudarNome(nome);
    salvaConfig();
  } else if (a == "mudo") {
    bool tirar = !v.empty() && v[0] == '-';
    std::string id = tirar ? v.substr(1) : v;
    if (id.size() != 32) return falha("");
    {
      std::lock_guard trava(mu);
      auto mudos = cfg.Mudos;
      if (tirar)
        mudos.erase(id);
      else
        mudos[id] = true;
      cfg.Mudos = std::move(mudos);
    }
    salvaConfig();
  } else if (a == "remover") {
    if (sala) sala->Remover(v);
  } else if (a == "criar") {
    std::string codigo = NovoCodigo();
    entraNaSala(codigo);
    r["codigo"] = CodigoBonito(codigo);
  } else if (a == "servidor" || a == "servidorConfirmado") {
    std::string origem(LeConvite(" em " + aparaEspacos(v)).servidor);
    if (auto recusa = recusaServidor(origem, a == "servidorConfirmado")) return *recusa;
    mudaServidor(origem);
  } else if (a == "entrar") {
    // The code alone, or a whole invitation: "K7QD-M2PX-9TZA-4HWR em wss://sala.exemplo.com.br".
    Convite convite = LeConvite(v);
    std::string codigo = convite.codigo;
    if (!convite.servidor.empty() && CodigoValido(codigo)) {
      if (auto recusa = recusaServidor(convite.servidor, false)) return *recusa;
      mudaServidor(convite.servidor);
    }
    if (!CodigoValido(codigo)) {
      return falha(
          "Esse código não parece certo. Ele tem 16 letras e números, tipo K7QD-M2PX-9TZA-4HWR "
          "(ou 12, nas salas mais antigas, tipo K7QD-M2PX-9TZA).");
    }
    entraNaSala(codigo);
    r["codigo"] = CodigoBonito(codigo);
  } else if (a == "sairSala") {
    entraNaSala("");
  } else if (a == "aparelho") {
    auto ap = LePedidoAparelho(v);
    if (!ap || ap->Rede.empty()) return falha("pedido inválido");
    if (!ap->Papel.empty() && ap->Papel != kPapelPrincipal && ap->Papel != kPapelRepetidor) {
      return falha("pedido inválido");
    }
    std::string ip = aparaEspacos(ap->Ip);
    if (!ip.empty() && !ipPrivado(ip)) {
      return falha("Esse IP não parece certo. Ele costuma ser parecido com 192.168.15.2.");
    }
    {
      std::lock_guard trava(mu);
      auto redes = cfg.Redes;
      RedeCfg& rc = redes[ap->Rede];
      rc.Papel = ap->Papel;
      rc.IPRep = ip;
      cfg.Redes = std::move(redes);
    }
    salvaConfig();
  } else if (a == "relatorio") {
    auto rel = GerarRelatorio(agora());
    if (!rel) return falha("Não consegui gerar o relatório: " + rel.erro());
    if (rel->empty()) return falha("Ainda não há nenhuma queda registrada.");
    abrir(rel->string());
  } else if (a == "extrato") {
    auto m = leMes(v);
    if (!m) return falha("Escolha um mês.");
    const Instante t = agora();
    // The month in progress: today so far is not in the summaries yet.
    std::vector<resumoDia> extras;
    if (diaLocal hoje = diaDe(t); hoje.ano == m->first && hoje.mes == m->second) {
      extras.push_back(resumoDeHoje(t));
    }
    auto ext = GerarExtrato(m->first, m->second, "", extras, t);
    if (!ext) return falha("Não consegui gerar o extrato: " + ext.erro());
    if (ext->empty())
      return falha("Não há nada registrado em " + mesPorExtenso(m->first, m->second) + ".");
    abrir(ext->string());
  } else if (a == "pasta") {
    abrir(pasta().string());
  } else if (a == "navegador") {
    abrirInterface(enderecoJanela(porta, token));
  } else if (a == "mostrar") {
    naUI([] { mostrarJanela(); });
  } else if (a == "abrirJanela" || a == "fecharAviso") {
    if (a == "abrirJanela") naUI([] { mostrarJanela(); });
    {
      std::lock_guard trava(mu);
      std::vector<alerta> abertos;
      for (const auto& al : alertas) {
        if (al.Voltou.EZero()) abertos.push_back(al);
      }
      alertas = std::move(abertos);
    }
    naUI([] { esconderAviso(); });
  } else if (a == "procurarAtualizacao") {
    procuraAtualizacao();  // waited for: the reply carries its outcome
    r["atualizacao"] = estadoAtualizacaoJSON();
  } else if (a == "atualizar") {
    tarefa([this] { atualizar(); });
  } else if (a == "encerrar") {
    tarefa([this] { encerrar("saiu"); });
  } else {
    return falha("ação desconhecida");
  }
  return respostaJSON(r, false);
}

}  // namespace tarvex
