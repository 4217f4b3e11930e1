#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/instante.h"
#include "records/historico.h"
#include "records/queda.h"

namespace tarvex {

// Cause groups of the daily summary, in the file's column order.
enum GrupoCausa : int {
  kGrupoOperadora,
  kGrupoWifiRoteador,
  kGrupoModemRepetidor,
  kGrupoDNS,
  kGrupoVPN,
  kGrupoOutra,
  kGrupos
};
int grupoDaCausa(std::string_view causa);

// One local calendar day as YYYY-MM-DD.
struct diaLocal {
  int ano = 0, mes = 0, dia = 0;
  std::string texto() const;
  auto operator<=>(const diaLocal&) const = default;
};
std::optional<diaLocal> leDia(std::string_view texto);
// A day as a spreadsheet in a Brazilian locale saves it back: "dd/mm/aaaa".
std::optional<diaLocal> leDiaDePlanilha(std::string_view texto);
// The day after and before, and n days before, by the calendar.
diaLocal diaSeguinte(diaLocal d);
diaLocal diaAnterior(diaLocal d);
diaLocal diasAntes(diaLocal d, int n);
diaLocal diaDe(const Instante& t);
// The Unix second of the day's local midnight, by the zone's rules (a day may have 23 or 25
// hours).
int64_t inicioDoDia(diaLocal d);

// One day of the connection, summarised once when its ping file is complete. Latencies are -2
// when nothing was measured; losses are in tenths of a percent of the tested seconds.
struct resumoDia {
  diaLocal dia;
  int64_t duracao = 0;                // seconds in that local day
  int64_t monitorados = 0;            // seconds with a line in the ping file
  int64_t semInternet = 0;            // seconds of counted outages (all but VPN) inside the day
  std::array<int, kGrupos> quedas{};  // outages that began that day, by cause group
  int64_t maiorQueda = 0;             // the longest that began that day, whole
  int rotMediana = -2, rotP95 = -2, netMediana = -2, netP95 = -2;
  int rotPerda = 0, netPerda = 0;
  int64_t semIpv6 = 0;  // seconds IPv6 failed while IPv4 worked (0 in summaries made before)
  // Asleep, off, or the program not running: the day's seconds without a line.
  int64_t semMonitorar() const { return duracao - monitorados; }
};

// Seconds of the counted outages (all but the quick VPN reconnects) inside [de, ate), Unix
// seconds; the outages in any order.
int64_t segundosSemInternet(const std::vector<Queda>& quedas, int64_t de, int64_t ate);

// The day from its seconds (the points of that day, in time order) and the outages, in any
// order (an outage still open is passed ending now).
resumoDia ResumePontos(diaLocal dia, const std::vector<pontoPing>& pontos,
                       const std::vector<Queda>& quedas);
// The day from its ping file's bytes; nothing when the file is damaged (no header, or more
// unreadable lines than readable ones) or holds no second of that day.
std::optional<resumoDia> ResumeArquivo(diaLocal dia, std::string_view arquivo,
                                       const std::vector<Queda>& quedas);

// A stretch of time as the summaries see it: time asleep or off is neither online nor offline.
struct disponibilidade {
  int64_t segundos = 0;     // the whole stretch
  int64_t monitorados = 0;  // of which the program was watching
  int64_t semInternet = 0;  // of which without internet
  // Online seconds over monitored seconds; nothing when nothing was monitored.
  std::optional<double> fracao() const;
  // How much of the stretch was monitored, 0 to 1.
  double cobertura() const;
  disponibilidade& operator+=(const disponibilidade& outra);
};
disponibilidade deResumo(const resumoDia& r);
// The days from de to ate, both included; a day without a summary counts as not monitored.
// dias sorted by day.
disponibilidade somaDias(const std::vector<resumoDia>& dias, diaLocal de, diaLocal ate);

// "resumo-diario.csv" in the data folder: BOM, CR LF, ";", a header line, a line per day. Lines
// of older versions lack the last column; columns after it, of newer ones, are skipped.
std::filesystem::path arqResumo();
inline constexpr std::string_view kCabecalhoResumo =
    "Data;Monitorado_s;Sem_internet_s;Quedas_operadora;Quedas_wifi_roteador;"
    "Quedas_modem_repetidor;Quedas_dns;Quedas_vpn;Quedas_outras;Maior_queda_s;"
    "Roteador_mediana_ms;Roteador_p95_ms;Internet_mediana_ms;Internet_p95_ms;"
    "Roteador_perda_pct;Internet_perda_pct;Suspenso_ou_desligado_s;IPv6_fora_s";
std::string linhaResumo(const resumoDia& r);
std::optional<resumoDia> leLinhaResumo(std::string_view linha);
// Appends the day's line through the pending-line queue (the header first when the file does
// not exist).
void GravaResumo(const resumoDia& r);
// Every summary in the file, sorted by day, one per day (the first line of a day wins).
std::vector<resumoDia> TodosResumos();

// Summarises and writes every day that has a ping file, lies before today, has no summary in
// feitos and ends before the open outage began (abertaDesde, the zero time when none): an
// outage still open would be missing from its day. The seconds without IPv6 come from the event
// log. Returns the new summaries, oldest first.
std::vector<resumoDia> ResumePendentes(const Instante& agora, const std::set<diaLocal>& feitos,
                                       const std::vector<Queda>& quedas,
                                       const Instante& abertaDesde);

}  // namespace tarvex
