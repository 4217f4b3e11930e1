// The portable parts of the probes: addresses, the parallel ping, the gateway decision and the
// readers of the Wi-Fi tools' output.
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/espacos.h"
#include "base/utf8.h"
#include "monitor/sondas.h"
#include "records/textos.h"

namespace tarvex {

namespace {

bool comecaCom(std::string_view s, std::string_view prefixo) {
  return s.size() >= prefixo.size() && s.substr(0, prefixo.size()) == prefixo;
}

// Dotted decimal, four parts of 1 to 3 digits up to 255, without leading zeros.
std::optional<uint32_t> pontuado(std::string_view s) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    // The last part takes all that is left, so in "1.2.3.4.5" it is "4.5", which the digit check
    // refuses.
    size_t fim = i < 3 ? s.find('.') : s.size();
    if (fim == std::string_view::npos) return std::nullopt;
    std::string_view parte = s.substr(0, fim);
    if (parte.empty() || parte.size() > 3 || (parte.size() > 1 && parte[0] == '0'))
      return std::nullopt;
    unsigned valor = 0;
    for (char c : parte) {
      if (c < '0' || c > '9') return std::nullopt;
      valor = valor * 10 + static_cast<unsigned>(c - '0');
    }
    if (valor > 255) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(valor);
    s.remove_prefix(i < 3 ? fim + 1 : fim);
  }
  // Copied in the order of the text, which is network byte order whatever the host's own; ipTxt
  // does the reverse.
  uint32_t endereco;
  std::memcpy(&endereco, bytes, 4);
  return endereco;
}

// Lines of a tool's output without their CR.
std::vector<std::string_view> linhas(std::string_view texto) {
  // The results are views into `texto`, which must outlive them. Empty lines inside the text are
  // kept, but a final newline adds none: "a\n" gives one line.
  std::vector<std::string_view> saida;
  while (!texto.empty()) {
    size_t fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    saida.push_back(linha);
    if (fim == std::string_view::npos) break;
    texto.remove_prefix(fim + 1);
  }
  return saida;
}

bool soDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal integer with an optional sign, the whole text.
std::optional<int> inteiro(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativo = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already taken off, so a lone "-" and a doubled "--5" are refused here; from_chars
  // alone would accept a minus of its own.
  if (!soDigitos(s)) return std::nullopt;
  // Wider than the result so that 2147483648 can be held before it is negated into the smallest
  // int. Digits too many even for this make from_chars fail.
  long long valor = 0;
  auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
  if (erro != std::errc() || fim != s.data() + s.size()) return std::nullopt;
  if (negativo) valor = -valor;
  if (valor < INT32_MIN || valor > INT32_MAX) return std::nullopt;
  return static_cast<int>(valor);
}

int hexDigito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// All or nothing: one piece that does not read, an empty one after a trailing comma included,
// gives all three defaults, never a mixture.
Alvos alvosDoTexto(const char* valor) {
  Alvos padrao{{"8.8.8.8", "1.1.1.1"}, "208.67.222.222"};
  if (valor == nullptr) return padrao;
  std::string_view resto(valor);
  std::vector<std::string> enderecos;
  while (true) {
    size_t virgula = resto.find(',');
    auto ip = ipParaUint32(Apara(resto.substr(0, virgula)));
    if (!ip) return padrao;
    enderecos.push_back(ipTxt(*ip));
    if (virgula == std::string_view::npos) break;
    resto.remove_prefix(virgula + 1);
  }
  if (enderecos.size() != 3) return padrao;
  return Alvos{{enderecos[0], enderecos[1]}, enderecos[2]};
}

const Alvos& alvosInternet() {
  // The variable is read once, on the first call, and the initialisation is thread-safe. A later
  // change to the environment is not seen, and the reference stays valid as long as the process
  // runs.
  static const Alvos alvos = alvosDoTexto(std::getenv("TARVEX_ALVOS"));
  return alvos;
}

std::vector<std::string> nomesDeTeste(const std::string& sorteio) {
  return {"tarvex" + sorteio + "-1-1-1-1.nip.io", "tarvex" + sorteio + ".1-1-1-1.sslip.io"};
}

std::optional<uint32_t> ipParaUint32(std::string_view texto) {
  // Seven is the length of "::ffff:". What follows must be dotted, so the hexadecimal form
  // "::ffff:808:808" gives none.
  if (texto.size() > 7) {
    std::string inicio(texto.substr(0, 7));
    for (char& c : inicio)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (inicio == "::ffff:") return pontuado(texto.substr(7));
  }
  return pontuado(texto);
}

std::string ipTxt(uint32_t endereco) {
  uint8_t b[4];
  std::memcpy(b, &endereco, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

int sinalNum(std::string_view texto) {
  return inteiro(Apara(texto)).value_or(-1);
}

bool naoTestar(std::string_view endereco) {
  return endereco.empty() || endereco == kSemGateway;
}

std::vector<int> pingarEmParalelo(const std::vector<std::string>& enderecos,
                                  std::chrono::milliseconds limite, const FuncaoPing& pingar) {
  // The value for addresses that are skipped; the others overwrite it. Each thread writes its own
  // element of a vector that never changes size, so no lock is needed.
  std::vector<int> resultado(enderecos.size(), -2);
  {
    // Lives in an inner block so that its destructor joins the threads before `resultado` is
    // returned; they hold references to it and to the arguments.
    std::vector<std::jthread> tarefas;
    tarefas.reserve(enderecos.size());
    for (size_t i = 0; i < enderecos.size(); ++i) {
      if (naoTestar(enderecos[i])) continue;
      try {
        // `i` is captured by copy because the loop moves on while the thread runs. `pingar` must
        // bear calls from several threads at once and must not throw: an exception leaving a
        // thread ends the program.
        tarefas.emplace_back([&, i] { resultado[i] = pingar(enderecos[i], limite); });
      } catch (const std::system_error&) {
        // No thread to be had: this one runs on the caller's, the answer still counts.
        resultado[i] = pingar(enderecos[i], limite);
      }
    }
  }  // joins every task
  return resultado;
}

std::optional<Rota> escolheRotaPadrao(const std::vector<Rota>& tabela) {
  std::optional<Rota> escolhida;
  uint32_t menor = UINT32_MAX;
  for (const Rota& r : tabela) {
    // Without a next hop there is no router to ping, so the on-link defaults of tunnels are passed
    // over whatever their metric.
    if (r.destino != 0 || r.prefixo != 0 || r.proximo == 0) continue;
    // Strictly smaller: with metrics 100, 50 and 50 the second row wins. A row at UINT32_MAX never
    // passes, which is why comMetricaEfetiva stops its sum there.
    if (r.metrica < menor) {
      menor = r.metrica;
      escolhida = r;
    }
  }
  return escolhida;
}

std::optional<Rota> melhorRotaNaTabela(const std::vector<Rota>& tabela, uint32_t destino) {
  std::optional<Rota> escolhida;
  for (const Rota& r : tabela) {
    if (r.prefixo < 0 || r.prefixo > 32) continue;
    // The mask is built byte by byte in network order, like the addresses, so none needs swapping:
    // a prefix of 20 gives 255, 255, 240, 0. A prefix of 0 gives a zero mask, which matches every
    // destination.
    uint8_t bytes[4] = {};
    for (int i = 0; i < r.prefixo; ++i)
      bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    uint32_t mascara;
    std::memcpy(&mascara, bytes, 4);
    // Both sides are masked, so a row whose destination has host bits set still matches.
    if ((destino & mascara) != (r.destino & mascara)) continue;
    if (!escolhida || r.prefixo > escolhida->prefixo ||
        (r.prefixo == escolhida->prefixo && r.metrica < escolhida->metrica))
      escolhida = r;
  }
  return escolhida;
}

std::vector<Rota> comMetricaEfetiva(std::vector<Rota> tabela,
                                    const std::map<uint32_t, uint32_t>& metricaDaInterface) {
  for (Rota& r : tabela) {
    auto i = metricaDaInterface.find(r.interface);
    if (i == metricaDaInterface.end()) continue;
    // The test is made by subtraction because the sum itself could wrap: a route at 4294967295 on
    // an interface of 25 would become 24, the most preferred of all.
    r.metrica = i->second > UINT32_MAX - r.metrica ? UINT32_MAX : r.metrica + i->second;
  }
  return tabela;
}

bool GatewayGuardado::Vencido(bool mudou, const std::string& destinoAgora,
                              std::chrono::steady_clock::time_point agora) const {
  // With nothing kept yet, `gateway` is empty and the answer is true before `quando`, still unset,
  // is looked at. A decision exactly 10 seconds old has already expired.
  return mudou || !gateway || destino != destinoAgora || agora - quando >= kRelerRotas;
}

// One bit for each source: two sources give 3. Shifting a 32-bit value by 32 is undefined, hence
// the separate case.
AvisosDeRotas::AvisosDeRotas(int fontes) : todas_(fontes >= 32 ? UINT32_MAX : (1u << fontes) - 1) {}

void AvisosDeRotas::Confirmou(int fonte) {
  // A number outside the 32 bits is ignored, since the shift would be undefined. The atomic OR
  // keeps both bits when two sources confirm at once from different threads.
  if (fonte >= 0 && fonte < 32) confirmadas_ |= 1u << fonte;
  // The first reading trusted is one made from here on.
  aviso_ = true;
}

void AvisosDeRotas::Avisou() {
  aviso_ = true;
}

bool AvisosDeRotas::Confiavel() const {
  // With no sources at all there is nothing to rely on, so zero is refused; the comparison alone
  // would accept it.
  return todas_ != 0 && (confirmadas_ & todas_) == todas_;
}

bool AvisosDeRotas::TomaAviso() {
  // Reads and clears in one step, so a notice cannot slip in between and be lost. Called before
  // the routes are read, it leaves a notice that comes during the reading for the next call.
  return aviso_.exchange(false);
}

Gateway decideGateway(const std::optional<Rota>& melhor, const std::optional<Rota>& padrao,
                      const std::function<bool(uint32_t)>& enlaceDaCasa) {
  if (!melhor) return {};
  // The order matters: `enlaceDaCasa` may be an empty function, which would throw if called, and
  // it is asked only once the cheaper conditions hold.
  if (melhor->proximo == 0 && !padrao && enlaceDaCasa && enlaceDaCasa(melhor->interface)) {
    return {std::string(kSemGateway), false};
  }
  bool vpn = melhor->proximo == 0 || (padrao && padrao->interface != melhor->interface);
  if (vpn) return {padrao ? ipTxt(padrao->proximo) : std::string(kSemGateway), true};
  return {ipTxt(melhor->proximo), false};
}

std::vector<std::string> camposTerse(std::string_view linha) {
  // Starts with one field, so there is always a last one to add to; an empty line gives a single
  // empty field. "yes:70:Casa\:2" gives "yes", "70" and "Casa:2", and a backslash ending the line
  // is kept as it is.
  std::vector<std::string> campos(1);
  for (size_t i = 0; i < linha.size(); ++i) {
    char c = linha[i];
    if (c == '\\' && i + 1 < linha.size()) {
      campos.back() += linha[++i];
    } else if (c == ':') {
      campos.emplace_back();
    } else {
      campos.back() += c;
    }
  }
  return campos;
}

std::pair<std::string, std::string> leNmcliWifi(std::string_view saida) {
  for (std::string_view linha : linhas(saida)) {
    std::vector<std::string> campos = camposTerse(linha);
    if (campos.size() < 3 || campos[0] != "yes") continue;
    // A colon left unescaped belongs to the name, the last field.
    std::string nome = campos[2];
    for (size_t i = 3; i < campos.size(); ++i)
      nome += ":" + campos[i];
    // A signal that is not all digits is left empty without losing the name.
    return {Limpo(nome), soDigitos(campos[1]) ? campos[1] : std::string()};
  }
  return {};
}

std::pair<std::string, std::string> leIwLink(std::string_view saida) {
  std::string nome, sinal;
  for (std::string_view linha : linhas(saida)) {
    std::string_view l = Apara(linha);
    if (comecaCom(l, "SSID: ")) {
      std::string_view bruto = l.substr(6);
      nome.clear();
      for (size_t i = 0; i < bruto.size(); ++i) {
        // The bound makes sure both hex digits are there; an incomplete or invalid escape is
        // copied as plain text. Decoding gives bytes, not characters: "\xc3\xa3" is one letter in
        // UTF-8, so the name is cleaned only when complete.
        if (bruto[i] == '\\' && i + 3 < bruto.size() && bruto[i + 1] == 'x' &&
            hexDigito(bruto[i + 2]) >= 0 && hexDigito(bruto[i + 3]) >= 0) {
          nome += static_cast<char>(hexDigito(bruto[i + 2]) * 16 + hexDigito(bruto[i + 3]));
          i += 3;
        } else {
          nome += bruto[i];
        }
      }
    } else if (comecaCom(l, "signal: ")) {
      std::string_view valor = l.substr(8);
      // Drops the unit: "-52 dBm" leaves "-52", which becomes 80.
      valor = valor.substr(0, valor.find(' '));
      if (auto dbm = inteiro(valor)) sinal = std::to_string(percentualDeDbm(*dbm));
    }
  }
  return {Limpo(nome), sinal};
}

LeituraWifi decideWifi(const std::vector<InterfaceWlan>& interfaces,
                       const std::map<std::string, std::string>& redesPorAdaptador) {
  for (const InterfaceWlan& i : interfaces) {
    if (!i.conectada) continue;
    LeituraWifi l;
    // A refused query is Negado even when an SSID came with it; that SSID is still used as the
    // name below.
    l.estado = i.negada || i.ssid.empty() ? EstadoWifi::Negado : EstadoWifi::Conectado;
    if (!i.ssid.empty()) {
      l.nome = Limpo(i.ssid);
    } else if (auto it = redesPorAdaptador.find(i.adaptador); it != redesPorAdaptador.end()) {
      l.nome = Limpo(it->second);
    }
    // A quality outside 0 to 100, the -1 of one not read included, leaves the signal empty rather
    // than storing a false number.
    if (!i.negada && i.qualidade >= 0 && i.qualidade <= 100) l.sinal = std::to_string(i.qualidade);
    return l;
  }
  return {};
}

std::string textoSsid(std::string_view bytes) {
  constexpr size_t kMaximoSsid = 32;  // what 802.11 allows
  std::string texto;
  for (char c : bytes.substr(0, kMaximoSsid)) {
    // Control bytes have no place in a name that is stored and shown.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) texto += c;
  }
  // Judged as a whole after the control bytes are out: one invalid sequence has the entire name
  // read as Windows-1252.
  return Limpo(Utf8Valido(texto) ? texto : Windows1252ParaUtf8(texto));
}

std::vector<InterfaceSemFio> leProcWireless(std::string_view conteudo) {
  std::vector<InterfaceSemFio> saida;
  std::vector<std::string_view> ls = linhas(conteudo);
  for (size_t i = 2; i < ls.size(); ++i) {  // two heading lines
    std::string_view l = Apara(ls[i]);
    size_t doisPontos = l.find(':');
    if (doisPontos == std::string_view::npos || doisPontos == 0) continue;
    InterfaceSemFio f{std::string(Apara(l.substr(0, doisPontos))), {}};
    // status, link quality, level, noise...
    std::vector<std::string_view> colunas;
    std::string_view resto = l.substr(doisPontos + 1);
    // Only the first three columns are needed. In "wlan0: 0000 54. -56. -256" the third is "-56.",
    // which loses its dot and becomes 74.
    while (colunas.size() < 3) {
      resto = Apara(resto);
      if (resto.empty()) break;
      size_t fim = resto.find_first_of(" \t");
      colunas.push_back(resto.substr(0, fim));
      if (fim == std::string_view::npos) break;
      resto.remove_prefix(fim);
    }
    if (colunas.size() == 3) {
      std::string_view nivel = colunas[2];
      if (!nivel.empty() && nivel.back() == '.') nivel.remove_suffix(1);
      auto dbm = inteiro(nivel);
      // Zero or more is not taken as a level in dBm. The interface is still listed, with an empty
      // signal.
      if (dbm && *dbm < 0) f.sinal = std::to_string(percentualDeDbm(*dbm));
    }
    saida.push_back(std::move(f));
  }
  return saida;
}

int percentualDeDbm(int dbm) {
  // Clamped before the subtraction, which would overflow for values near the smallest int.
  if (dbm > -40) dbm = -40;
  if (dbm < -100) dbm = -100;
  int distancia = -40 - dbm;  // 0..60
  // The division drops the fraction of what is taken away, so the result rounds up: -70 gives
  // exactly 50, while -56 takes 26 (of 26.67) from 100 and gives 74.
  return 100 - (100 * distancia) / 60;
}

}  // namespace tarvex
