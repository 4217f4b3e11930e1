/*
 * Rebuilds the spans without IPv6 from the text log, pairing each loss line with the next line
 * that reports a return or a monitor start. The log is copied whole under the lock and parsed
 * after its release. The spans, in log order, can then be clipped to a period and summed.
 */
#include "records/ipv6.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/arquivos.h"
#include "records/dados.h"
#include "records/textos.h"

namespace tarvex {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kIniciado = "Monitor iniciado";
constexpr size_t kStamp = 19;  // YYYY-MM-DD HH:MM:SS, then two spaces and the message

}  // namespace

std::string linhaIpv6Voltou(int64_t segundos, std::string_view motivo) {
  std::string s = std::string(kIpv6Voltou) + " depois de " + FmtDur(static_cast<double>(segundos));
  if (!motivo.empty()) s += " - " + std::string(motivo);
  return s;
}

std::vector<intervaloIpv6> IntervalosIpv6(std::string_view log, int64_t agora) {
  if (log.starts_with(kBom)) log.remove_prefix(kBom.size());
  std::vector<intervaloIpv6> saida;
  bool caido = false;
  int64_t caiu = 0;
  while (!log.empty()) {
    size_t fim = log.find('\n');
    std::string_view linha = log.substr(0, fim);
    log.remove_prefix(fim == std::string_view::npos ? log.size() : fim + 1);
    // Also keeps the substr calls below within the line.
    if (linha.size() < kStamp + 2 || linha.substr(kStamp, 2) != "  ") continue;
    std::string_view msg = linha.substr(kStamp + 2);
    const bool ehCaiu = msg.starts_with(kIpv6Caiu), ehVoltou = msg.starts_with(kIpv6Voltou),
               ehInicio = msg.starts_with(kIniciado);
    if (!ehCaiu && !ehVoltou && !ehInicio) continue;
    auto quando = LeStamp(linha.substr(0, kStamp));
    if (!quando) continue;
    const int64_t t = quando->UnixSeg();
    // A monitor start also ends an open loss: lost at 100, started at 160 gives {100, 160}. If the
    // clock went back, the span is dropped.
    if (caido && (ehVoltou || ehInicio)) {
      if (t > caiu) saida.push_back({caiu, t});
      caido = false;
    }
    // A repeated loss line keeps the first start.
    if (ehCaiu && !caido) {
      caido = true;
      caiu = t;
    }
  }
  // A loss still open at the log's end runs until agora.
  if (caido && agora > caiu) saida.push_back({caiu, agora});
  return saida;
}

std::vector<intervaloIpv6> LeIntervalosIpv6(int64_t agora) {
  std::optional<std::string> log;
  {
    std::lock_guard t(trava());
    log = LeTudo(arqLog());
  }
  return log ? IntervalosIpv6(*log, agora) : std::vector<intervaloIpv6>{};
}

int64_t segundosSemIpv6(const std::vector<intervaloIpv6>& intervalos, int64_t de, int64_t ate) {
  int64_t s = 0;
  for (const intervaloIpv6& i : intervalos) {
    // Span 100 to 160 within 120 to 200 adds 40; a disjoint one gives b <= a and adds nothing.
    const int64_t a = std::max(i.de, de), b = std::min(i.ate, ate);
    if (b > a) s += b - a;
  }
  return s;
}

}  // namespace tarvex
