// "/api/acao": the one entry through which the pages change settings and give commands.
#include "web/acao.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/minusculas.h"
#include "monitor/papeis.h"
#include "monitor/sondas.h"
#include "records/extrato.h"
#include "records/resumo.h"
#include "room/sala.h"
#include "room/servidor.h"
#include "web/api.h"
#include "web/resposta.h"

namespace tarvex {
namespace {

using json = nlohmann::ordered_json;

// Fills the text fields named by the pairs from an object; false for a value that is not text.
bool leCampos(const json& v, std::initializer_list<std::pair<const char*, std::string*>> campos) {
  // A JSON null counts as an object with no fields: the strings keep what they held and the call
  // succeeds.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = true;
  // ordered_json walks the keys as they were written, so when two spellings match one field, as
  // "acao" then "ACAO", the last one wins. Keys that match no field are ignored whatever their
  // value.
  for (const auto& [k, valor] : v.items()) {
    for (const auto& [chave, campo] : campos) {
      if (!IguaisSemCaixaAscii(k, chave)) continue;
      // A null leaves the field alone. A number or a list makes the result false but the loop goes
      // on, so after false the fields may be partly filled; both callers then drop them.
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
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. For "é" (0xC3
  // 0xA9) the first byte leaves 0x03, and 0x03 << 6 | 0x29 gives 0xE9.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text also falls back to one byte. The length returned is
  // never 0, so the loops that step by it reach the end.
  if (n == 0 || i + n > s.size()) return {b, 1};
  uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

// The characters Unicode classes as white space, so a no-break space (0xA0) is trimmed as well;
// the zero-width space (0x200B) is not among them.
bool espaco(uint32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// "AAAA-MM", a month the statement can be made of.
std::optional<std::pair<int, int>> leMes(std::string_view t) {
  // "2024-03" becomes "2024-03-01" for leDia to judge as a day; the length test keeps out a text
  // that already has one.
  auto d = t.size() == 7 ? leDia(std::string(t) + "-01") : std::nullopt;
  if (!d || d->ano < 1970) return std::nullopt;
  return std::pair{d->ano, d->mes};
}

// Exactly "1" is on; "true", "01" and an empty value are off.
bool ligado(const std::string& valor) {
  return valor == "1";
}

// An empty msg leaves that key out of the reply, as mudo does for a malformed id.
Resposta falha(const std::string& msg) {
  nlohmann::json r = {{"ok", false}};
  if (!msg.empty()) r["msg"] = msg;
  return respostaJSON(r, false);
}

// A relay on the home network over plain ws:// carries the room's sealed messages unprotected
// on the way (what members say stays sealed): the user says yes to it first.
Resposta confirmaServidor(const std::string& origem) {
  // The reply names the origin asked about; the action "servidorConfirmado" takes it without
  // asking again.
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
  // confirmado only answers the question in the Confirmar case; an origin judged Nao is refused
  // even then.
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
  // Only the first 4096 bytes are parsed, so a longer object is cut in the middle and refused.
  // Reading from a stream takes one JSON value and ignores what follows it, unlike json::parse
  // below.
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
  // With exceptions off, bad JSON comes back as a discarded value. Text after the object is an
  // error here.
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
  // Scans forward, since runa cannot step backwards, and moves fim past each character that is not
  // a space. For "  Ana B " ini is 2 and fim ends at 7, giving "Ana B"; a text of spaces alone
  // gives an empty one.
  size_t fim = ini;
  for (size_t i = ini; i < s.size();) {
    auto [c, n] = runa(s, i);
    i += n;
    if (!espaco(c)) fim = i;
  }
  return std::string(s.substr(ini, fim - ini));
}

// Counts code points, not bytes: "José" with a precomposed é is 5 bytes and counts 4. A separate
// combining accent counts as one more.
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
  // The mask keeps the top four bits of the second number: 172.31 gives 16 and passes, 172.32
  // gives 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

namespace {

// One action: its value, the services it drives, and the reply it adds to (it starts as
// {"ok": true}); a failure is the reply to give instead.
using Acao = std::optional<Resposta> (*)(const std::string& v, const ServicosApi& s,
                                         nlohmann::json& r);

// Changes the running room and the saved setting together; sairSala passes an empty code to leave.
void entraNaSala(const ServicosApi& s, const std::string& codigo) {
  s.sala->EntrarNaSala(codigo);
  s.ajustes->MudaSala(codigo);
}

// The default origin is saved as empty, so typing it and leaving the field blank are one setting.
// The room is told only when MudaServidor returns true.
void mudaServidor(const ServicosApi& s, std::string origem) {
  if (origem == ServidorPadrao()) origem.clear();
  if (s.ajustes->MudaServidor(origem)) s.sala->MudarServidor(OrigemServidor(origem));
}

// The key is a template argument because the table holds plain function pointers, which cannot
// carry a value of their own.
template <AjustesApi::Chave qual>
std::optional<Resposta> liga(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  s.ajustes->Liga(qual, ligado(v));
  return std::nullopt;
}

std::optional<Resposta> login(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  if (Erro e = s.ajustes->MudaLogin(ligado(v)))
    return falha("Não consegui mudar essa opção: " + *e);
  return std::nullopt;
}

std::optional<Resposta> nome(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  // Trimmed before counting, so a name of spaces alone counts 0 and is refused.
  std::string nome = aparaEspacos(v);
  size_t n = contaCaracteres(nome);
  if (n < 1 || n > 30) return falha("O nome precisa ter de 1 a 30 letras.");
  s.ajustes->MudaNome(nome);
  s.sala->MudarNome(nome);
  return std::nullopt;
}

std::optional<Resposta> mudo(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  // A leading "-" lifts the mute: "-" and a 32-byte id call MudaMudo with false, the id alone with
  // true.
  bool tirar = !v.empty() && v[0] == '-';
  std::string id = tirar ? v.substr(1) : v;
  if (id.size() != 32) return falha("");
  s.ajustes->MudaMudo(id, !tirar);
  return std::nullopt;
}

std::optional<Resposta> remover(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  s.sala->Remover(v);
  return std::nullopt;
}

std::optional<Resposta> criar(const std::string&, const ServicosApi& s, nlohmann::json& r) {
  std::string codigo = NovoCodigo();
  entraNaSala(s, codigo);
  // The reply carries the code as CodigoBonito formats it; the room and the settings got it as
  // NovoCodigo made it.
  r["codigo"] = CodigoBonito(codigo);
  return std::nullopt;
}

template <bool confirmado>
std::optional<Resposta> servidor(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  // The " em " prefix turns the value into the tail of an invitation, so LeConvite reads a typed
  // address just as it does in entrar.
  std::string origem(LeConvite(" em " + aparaEspacos(v)).servidor);
  if (auto recusa = recusaServidor(origem, confirmado)) return recusa;
  mudaServidor(s, origem);
  return std::nullopt;
}

std::optional<Resposta> entrar(const std::string& v, const ServicosApi& s, nlohmann::json& r) {
  // The code alone, or a whole invitation: "K7QD-M2PX-9TZA-4HWR em wss://sala.exemplo.com.br".
  Convite convite = LeConvite(v);
  std::string codigo = convite.codigo;
  // The server changes before the room is joined, so the code is used where the invitation points.
  // A bad code leaves the server alone, and an origin refused or awaiting confirmation returns
  // before anything has changed.
  if (!convite.servidor.empty() && CodigoValido(codigo)) {
    if (auto recusa = recusaServidor(convite.servidor, false)) return recusa;
    mudaServidor(s, convite.servidor);
  }
  if (!CodigoValido(codigo)) {
    return falha(
        "Esse código não parece certo. Ele tem 16 letras e números, tipo K7QD-M2PX-9TZA-4HWR "
        "(ou 12, nas salas mais antigas, tipo K7QD-M2PX-9TZA).");
  }
  entraNaSala(s, codigo);
  r["codigo"] = CodigoBonito(codigo);
  return std::nullopt;
}

std::optional<Resposta> sairSala(const std::string&, const ServicosApi& s, nlohmann::json&) {
  entraNaSala(s, "");
  return std::nullopt;
}

std::optional<Resposta> aparelho(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  // The action's value is itself a JSON text. Rede is required, while the role and the IP may be
  // empty.
  auto ap = LePedidoAparelho(v);
  if (!ap || ap->Rede.empty()) return falha("pedido inválido");
  if (!ap->Papel.empty() && ap->Papel != kPapelPrincipal && ap->Papel != kPapelRepetidor) {
    return falha("pedido inválido");
  }
  std::string ip = aparaEspacos(ap->Ip);
  if (!ip.empty() && !ipPrivado(ip)) {
    return falha("Esse IP não parece certo. Ele costuma ser parecido com 192.168.15.2.");
  }
  s.ajustes->MudaAparelho(ap->Rede, ap->Papel, ip);
  return std::nullopt;
}

std::optional<Resposta> relatorio(const std::string&, const ServicosApi& s, nlohmann::json&) {
  auto rel = s.registros->Relatorio();
  if (!rel) return falha("Não consegui gerar o relatório: " + rel.erro());
  // An empty path is a success with nothing to report, not an error, and nothing is opened.
  if (rel->empty()) return falha("Ainda não há nenhuma queda registrada.");
  s.concha->Abrir(rel->string());
  return std::nullopt;
}

std::optional<Resposta> extrato(const std::string& v, const ServicosApi& s, nlohmann::json&) {
  auto m = leMes(v);
  if (!m) return falha("Escolha um mês.");
  auto ext = s.registros->Extrato(m->first, m->second);
  if (!ext) return falha("Não consegui gerar o extrato: " + ext.erro());
  if (ext->empty())
    return falha("Não há nada registrado em " + mesPorExtenso(m->first, m->second) + ".");
  s.concha->Abrir(ext->string());
  return std::nullopt;
}

std::optional<Resposta> pasta(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.concha->Abrir(s.registros->Pasta().string());
  return std::nullopt;
}

std::optional<Resposta> navegador(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.concha->AbrirNoNavegador();
  return std::nullopt;
}

std::optional<Resposta> mostrar(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.concha->MostrarJanela();
  return std::nullopt;
}

std::optional<Resposta> fecharAviso(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.estado->FechaAlertasVoltados();
  s.concha->EsconderAviso();
  return std::nullopt;
}

std::optional<Resposta> abrirJanela(const std::string& v, const ServicosApi& s, nlohmann::json& r) {
  s.concha->MostrarJanela();
  // Opening the window also dismisses the notice, with the same steps as the action "fecharAviso".
  return fecharAviso(v, s, r);
}

std::optional<Resposta> procurarAtualizacao(const std::string&, const ServicosApi& s,
                                            nlohmann::json& r) {
  s.atualizador->Procura();  // waited for: the reply carries its outcome
  // "ok" stays true however the search ended; the outcome is in "atualizacao".
  r["atualizacao"] = AtualizacaoJ(s.atualizador->Situacao());
  return std::nullopt;
}

std::optional<Resposta> atualizar(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.atualizador->Atualiza();
  return std::nullopt;
}

std::optional<Resposta> encerrar(const std::string&, const ServicosApi& s, nlohmann::json&) {
  s.atualizador->Encerra();
  return std::nullopt;
}

// Every action the pages (and a second copy of the program, "mostrar") may ask for.
const std::map<std::string_view, Acao>& acoes() {
  // Built once, on the first call. The string_view keys point at literals, which last as long as
  // the program.
  static const std::map<std::string_view, Acao> tabela = {
      {"som", liga<AjustesApi::Chave::Som>},
      {"janela", liga<AjustesApi::Chave::Janela>},
      {"usarNavegador", liga<AjustesApi::Chave::Navegador>},
      {"login", login},
      {"nome", nome},
      {"mudo", mudo},
      {"remover", remover},
      {"criar", criar},
      {"servidor", servidor<false>},
      {"servidorConfirmado", servidor<true>},
      {"entrar", entrar},
      {"sairSala", sairSala},
      {"aparelho", aparelho},
      {"relatorio", relatorio},
      {"extrato", extrato},
      {"pasta", pasta},
      {"navegador", navegador},
      {"mostrar", mostrar},
      {"abrirJanela", abrirJanela},
      {"fecharAviso", fecharAviso},
      {"procurarAtualizacao", procurarAtualizacao},
      {"atualizar", atualizar},
      {"encerrar", encerrar},
  };
  return tabela;
}

}  // namespace

Resposta RespondeAcao(const Pedido& p, const ServicosApi& s) {
  if (p.metodo != "POST") return respostaErro(405, "use POST");
  auto pedido = LePedidoAcao(p.corpo);
  if (!pedido) return respostaErro(400, "pedido inválido");
  auto it = acoes().find(pedido->Acao);
  // An unknown action is answered like a failed one, with "ok" false and a message, while a wrong
  // method or unreadable body gets an HTTP error.
  if (it == acoes().end()) return falha("ação desconhecida");
  nlohmann::json r = {{"ok", true}};
  // A handler's failure replaces r, dropping what was added to it.
  if (auto falhou = it->second(pedido->Valor, s, r)) return std::move(*falhou);
  return respostaJSON(r, false);
}

}  // namespace tarvex
