/*
 * Turns environment variables and command-line arguments into a ConfigRelay, and writes the help
 * text from the same table. Each row of the table ties a flag and its variable to a function that
 * parses the text and stores the result in the configuration. LeConfigRelay applies the variables,
 * then the arguments, and last the checks that need the final values. Parsers answer with an error
 * text, or nullopt when the value was stored, and the first error ends the reading.
 */
#include "relay/config.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cmath>
#include <optional>

#include "relay/fonte.h"

namespace tarvex::relay {

namespace {

// The whole text must be digits: "12x" stops before its end and is refused, as are "", "-1", "+1"
// and a number that does not fit in 64 bits.
std::optional<uint64_t> leInteiro(std::string_view t) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

std::optional<double> leReal(std::string_view t) {
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads "inf" and "nan", which would get past or confuse later comparisons, so
  // only finite values go through.
  if (ec != std::errc() || p != t.data() + t.size() || t.empty() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// "host:port", "[v6]:port" or ":port" (any address).
Erro leEscuta(std::string_view t, ConfigRelay& c) {
  // The last colon divides host from port, so the ones inside brackets stay with the host:
  // "[::1]:8765" gives "[::1]" and 8765.
  size_t dois = t.rfind(':');
  if (dois == std::string_view::npos) return "esperava HOST:PORTA";
  auto porta = leInteiro(t.substr(dois + 1));
  if (!porta || *porta > 65535) return "porta inválida";
  std::string_view host = t.substr(0, dois);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The host is stored as text, without checking that it is an address.
  c.Host = host.empty() ? "0.0.0.0" : std::string(host);
  c.Porta = static_cast<uint16_t>(*porta);
  return std::nullopt;
}

// "PORTA" or "HOST:PORTA" with a loopback host: what the listener tells is for this machine's
// own collector (or a proxy in front of it), never for the whole network.
Erro leMetricas(std::string_view t, ConfigRelay& c) {
  std::string_view host = "127.0.0.1", porta = t;
  if (size_t dois = t.rfind(':'); dois != std::string_view::npos) {
    host = t.substr(0, dois);
    porta = t.substr(dois + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  auto n = leInteiro(porta);
  if (!n || *n > 65535) return "porta inválida";
  boost::system::error_code ec;
  // make_address takes literal addresses only, without brackets. A name such as "localhost" or the
  // empty host of ":9090" therefore ends in the error below.
  auto endereco = boost::asio::ip::make_address(std::string(host), ec);
  if (ec || !endereco.is_loopback()) return "só num endereço de loopback (127.0.0.1 ou [::1])";
  c.HostMetricas = std::string(host);
  c.PortaMetricas = static_cast<uint16_t>(*n);
  return std::nullopt;
}

// One row of the table. A null variavel means the option can only be given as a flag. With
// temValor false, aplica ignores the text it receives.
struct Opcao {
  const char* flag;
  const char* variavel;
  bool temValor;
  std::function<Erro(std::string_view, ConfigRelay&)> aplica;
  const char* ajuda;
};

// Makes the parser for one duration field, chosen by member pointer. The minimum itself is
// accepted: with 500ms, "500ms" passes and "499ms" does not. The captures are copies because the
// parser is kept in the table long after this call returns.
std::function<Erro(std::string_view, ConfigRelay&)> duracao(Duracao ConfigRelay::*campo,
                                                            Duracao minimo) {
  return [campo, minimo](std::string_view t, ConfigRelay& c) -> Erro {
    auto d = LeDuracao(t);
    if (!d || *d < minimo) return "duração inválida";
    c.*campo = *d;
    return std::nullopt;
  };
}

// Zero is refused for every field that uses this parser, so it cannot serve as a way to say "no
// limit".
std::function<Erro(std::string_view, ConfigRelay&)> contagem(size_t ConfigRelay::*campo) {
  return [campo](std::string_view t, ConfigRelay& c) -> Erro {
    auto n = leInteiro(t);
    if (!n || *n == 0) return "número inválido";
    c.*campo = static_cast<size_t>(*n);
    return std::nullopt;
  };
}

std::function<Erro(std::string_view, ConfigRelay&)> real(double ConfigRelay::*campo) {
  return [campo](std::string_view t, ConfigRelay& c) -> Erro {
    auto n = leReal(t);
    // Needs no test for NaN, since leReal has already refused it.
    if (!n || *n <= 0) return "número inválido";
    c.*campo = *n;
    return std::nullopt;
  };
}

// Built on the first call and kept until the program ends, which lets acha hand out pointers into
// it. The order of the rows is the order of the help text.
const std::vector<Opcao>& opcoes() {
  static const std::vector<Opcao> lista = {
      {"--escuta", "TARVEX_RELAY_ESCUTA", true, leEscuta,
       "HOST:PORTA onde escutar (padrão 127.0.0.1:8765)"},
      {"--certificado", "TARVEX_RELAY_CERTIFICADO", true,
       [](std::string_view t, ConfigRelay& c) -> Erro {
         // Only the text is kept; whether it can be used is not checked while reading options.
         c.Certificado = std::string(t);
         return std::nullopt;
       },
       "certificado TLS em PEM (com --chave: o relay fala wss)"},
      {"--chave", "TARVEX_RELAY_CHAVE", true,
       [](std::string_view t, ConfigRelay& c) -> Erro {
         c.Chave = std::string(t);
         return std::nullopt;
       },
       "chave privada TLS em PEM"},
      {"--intervalo", "TARVEX_RELAY_INTERVALO", true, duracao(&ConfigRelay::Intervalo, 500ms),
       "intervalo das batidas dos clientes (padrão 20s; mínimo 500ms)"},
      {"--folga", "TARVEX_RELAY_FOLGA", true, duracao(&ConfigRelay::Folga, 100ms),
       "silêncio além do intervalo antes de fechar (padrão 10s)"},
      {"--expiracao", "TARVEX_RELAY_EXPIRACAO", true, duracao(&ConfigRelay::Expiracao, 1s),
       "esquece salas sem membro visto há este tempo (padrão 30d)"},
      {"--expiracao-sem-encontro", "TARVEX_RELAY_EXPIRACAO_SEM_ENCONTRO", true,
       duracao(&ConfigRelay::ExpiracaoSemEncontro, 1s),
       "esquece salas onde dois membros nunca estiveram juntos (padrão 10m; no máximo 10m)"},
      {"--prazo-pedido", "TARVEX_RELAY_PRAZO_PEDIDO", true,
       duracao(&ConfigRelay::PrazoPedido, 100ms), "prazo do pedido de upgrade (padrão 10s)"},
      {"--fios", "TARVEX_RELAY_FIOS", true, contagem(&ConfigRelay::Fios),
       "threads de rede (padrão: uma por núcleo)"},
      {"--max-conexoes", "TARVEX_RELAY_MAX_CONEXOES", true, contagem(&ConfigRelay::MaxConexoes),
       "conexões abertas ao mesmo tempo (padrão 20000)"},
      {"--max-salas", "TARVEX_RELAY_MAX_SALAS", true, contagem(&ConfigRelay::MaxSalas),
       "salas lembradas ao mesmo tempo (padrão 50000)"},
      {"--taxa", "TARVEX_RELAY_TAXA", true, real(&ConfigRelay::Taxa),
       "mensagens por segundo por conexão (padrão 20)"},
      {"--rajada", "TARVEX_RELAY_RAJADA", true, real(&ConfigRelay::Rajada),
       "mensagens de uma vez por conexão (padrão 200)"},
      {"--max-fila", "TARVEX_RELAY_MAX_FILA", true, contagem(&ConfigRelay::MaxFila),
       "bytes à espera de um leitor lento antes de fechá-lo (padrão 65536)"},
      {"--orcamento-filas", "TARVEX_RELAY_ORCAMENTO_FILAS", true,
       contagem(&ConfigRelay::OrcamentoFilas),
       "bytes à espera de todos os leitores juntos; além disso caem as maiores filas "
       "(padrão 268435456)"},
      {"--conexoes-por-fonte", "TARVEX_RELAY_CONEXOES_POR_FONTE", true,
       contagem(&ConfigRelay::ConexoesPorFonte),
       "conexões abertas por endereço (IPv6: por /64) (padrão 60)"},
      {"--salas-por-fonte", "TARVEX_RELAY_SALAS_POR_FONTE", true,
       contagem(&ConfigRelay::SalasPorFonte), "salas novas por endereço por hora (padrão 60)"},
      {"--pedidos-por-fonte", "TARVEX_RELAY_PEDIDOS_POR_FONTE", true,
       real(&ConfigRelay::PedidosPorFonte),
       "pedidos de upgrade por endereço por segundo, o dobro de uma vez (padrão 10)"},
      {"--proxies", "TARVEX_RELAY_PROXIES", true,
       [](std::string_view t, ConfigRelay& c) -> Erro {
         auto redes = LeRedes(t);
         if (!redes) return "esperava endereços ou redes (CIDR) separados por vírgula";
         // Replaces the whole list, so networks given by the flag are not added to those from the
         // variable.
         c.Proxies = std::move(*redes);
         return std::nullopt;
       },
       "proxies confiáveis (endereços ou CIDR, por vírgula): só deles valem PROXY, "
       "X-Real-IP e X-Forwarded-For (padrão: nenhum)"},
      {"--relatorio", "TARVEX_RELAY_RELATORIO", true, duracao(&ConfigRelay::Relatorio, 1s),
       "de quanto em quanto tempo registrar as contagens (padrão 1h)"},
      {"--metricas", "TARVEX_RELAY_METRICAS", true, leMetricas,
       "[HOST:]PORTA de loopback para /metrics (Prometheus) e /saude (desligado)"},
      {"--verboso", "TARVEX_RELAY_VERBOSO", false,
       [](std::string_view, ConfigRelay& c) -> Erro {
         c.Verboso = true;
         return std::nullopt;
       },
       "uma linha por entrada e saída (ids só como hash com chave)"},
      {"--help", nullptr, false,
       [](std::string_view, ConfigRelay& c) -> Erro {
         // Only sets a mark and the reading goes on, so a bad option after --help still gives an
         // error.
         c.Ajuda = true;
         return std::nullopt;
       },
       "mostra esta ajuda"},
      {"--version", nullptr, false,
       [](std::string_view, ConfigRelay& c) -> Erro {
         c.Versao = true;
         return std::nullopt;
       },
       "mostra a versão"},
  };
  return lista;
}

const Opcao* acha(std::string_view flag) {
  // These two spellings are not rows of the table, so they work as flags but are not listed in the
  // help.
  if (flag == "-h" || flag == "--ajuda") flag = "--help";
  for (const auto& o : opcoes()) {
    if (flag == o.flag) return &o;
  }
  return nullptr;
}

}  // namespace

// Reads digits followed by one unit, with seconds when there is none: "90" is 90 seconds and "10m"
// is 600. Spaces, signs and fractions are refused: "1.5h" leaves ".5h" as the unit, which matches
// nothing.
std::optional<Duracao> LeDuracao(std::string_view t) {
  size_t fim = 0;
  while (fim < t.size() && t[fim] >= '0' && t[fim] <= '9')
    ++fim;
  auto n = leInteiro(t.substr(0, fim));
  // Also catches a text with no leading digits, since leInteiro refuses the empty piece. The bound
  // applies to the number before its unit is known; days have a tighter one below.
  if (!n || *n > 1'000'000'000) return std::nullopt;
  std::string_view u = t.substr(fim);
  auto v = static_cast<int64_t>(*n);
  if (u == "ms") return std::chrono::milliseconds(v);
  if (u.empty() || u == "s") return std::chrono::seconds(v);
  if (u == "m") return std::chrono::minutes(v);
  if (u == "h") return std::chrono::hours(v);
  if (u == "d" && v <= 100'000) return std::chrono::hours(24 * v);
  return std::nullopt;
}

Resultado<ConfigRelay> LeConfigRelay(const std::vector<std::string>& args,
                                     const std::function<const char*(const char*)>& ambiente) {
  ConfigRelay c;
  // The environment first, so that the flags given override it.
  for (const auto& o : opcoes()) {
    if (!o.variavel) continue;
    const char* v = ambiente ? ambiente(o.variavel) : nullptr;
    // A variable set to nothing counts as unset: the default stays and no error is given.
    if (!v || !*v) continue;
    std::string_view valor = v;
    // A switch in the environment is turned on by these three words alone. Others, such as "0",
    // are passed over without an error.
    if (!o.temValor && valor != "1" && valor != "sim" && valor != "true") continue;
    if (auto e = o.aplica(valor, c)) {
      return Resultado<ConfigRelay>::Falha(std::string(o.variavel) + ": " + *e);
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::optional<std::string_view> junto;
    // Splits at the first "=", so the value may hold more of them: "--chave=a=b" gives the flag
    // "--chave" and the value "a=b".
    if (size_t igual = a.find('='); a.starts_with("--") && igual != std::string_view::npos) {
      junto = a.substr(igual + 1);
      a = a.substr(0, igual);
    }
    const Opcao* o = acha(a);
    if (!o) return Resultado<ConfigRelay>::Falha("opção desconhecida: " + std::string(a));
    std::string_view valor;
    if (o->temValor) {
      if (junto) {
        valor = *junto;
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value even when it looks like a flag, and stepping
        // past it keeps it from being read as an option too.
        valor = args[++i];
      } else {
        return Resultado<ConfigRelay>::Falha(std::string(a) + ": falta o valor");
      }
    } else if (junto) {
      return Resultado<ConfigRelay>::Falha(std::string(a) + ": não leva valor");
    }
    // A repeated flag simply overwrites the field, so the last one given counts.
    if (auto e = o->aplica(valor, c)) {
      return Resultado<ConfigRelay>::Falha(std::string(a) + ": " + *e);
    }
  }
  // Checked only now because one half of the pair may come from the environment and the other from
  // a flag.
  if (c.Certificado.empty() != c.Chave.empty()) {
    return Resultado<ConfigRelay>::Falha("--certificado e --chave vão juntos");
  }
  // real() accepts fractions, so 0.5 gets here; it is raised to 1 instead of being refused.
  if (c.Rajada < 1) c.Rajada = 1;
  // duracao() knows only a minimum, so the upper bound is applied here, whichever source set the
  // value.
  if (c.ExpiracaoSemEncontro > std::chrono::minutes(10)) {
    return Resultado<ConfigRelay>::Falha("--expiracao-sem-encontro: no máximo 10m");
  }
  if (c.Fios > 1024) return Resultado<ConfigRelay>::Falha("--fios: no máximo 1024");
  return c;
}

std::string TextoAjuda() {
  std::string t =
      "tarvex-relay: o servidor de salas do Tarvex (WebSocket em /v1/sala/<id>)\n"
      "\nUso: tarvex-relay [opções]\n\nOpções (cada uma também pela variável indicada):\n";
  for (const auto& o : opcoes()) {
    std::string linha = "  " + std::string(o.flag) + (o.temValor ? " VALOR" : "");
    // Pads to column 34, or by one space when the flag is longer. "  --taxa VALOR" has 14
    // characters and gets 20 spaces. Lengths are in bytes, which match columns as long as flags
    // are plain ASCII.
    linha.resize(std::max<size_t>(linha.size() + 1, 34), ' ');
    t += linha + o.ajuda;
    if (o.variavel) t += std::string(" [") + o.variavel + "]";
    t += "\n";
  }
  t += "\nDurações: 500ms, 20s, 10m, 2h, 30d. Termina limpo com SIGTERM ou SIGINT.\n";
  return t;
}

}  // namespace tarvex::relay
