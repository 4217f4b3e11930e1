/*
 * Turns two fixed tables of outages into finished pages. Both entry functions first empty the
 * folder and select it through preparaPasta, because GravaQueda, salva and the page generators
 * take no path; then they record the rows one by one and ask for the page with a fixed current
 * time. The statement also needs close-ups, saved for the rows flagged for one, and day summaries,
 * passed straight to GerarExtrato. The trechos switch reaches the pages only through the notes
 * text that obsCom builds.
 */
#include "exemplos_paginas.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "records/dados.h"
#include "records/detalhe.h"
#include "records/extrato.h"
#include "records/relatorio.h"
#include "records/trecho_operadora.h"

namespace tarvex::teste {

namespace {

using Trecho = TrechoOperadora;

// The operator's first hop beyond the home's router, as the path finder would name it.
constexpr const char* kPrimeiroSalto = "100.64.0.1";

// The sample's notes, with the path's clause when the sample tells it.
std::string obsCom(const char* obs, Trecho trecho, bool trechos) {
  std::string s = obs;
  if (!trechos || trecho == Trecho::Desconhecido) return s;
  // The separator goes in only after existing notes: "Fechada pela suspensão" becomes that text, a
  // comma and the clause, while empty notes become the clause alone.
  if (!s.empty()) s += ", ";
  return s + textoTrecho(trecho, kPrimeiroSalto);
}

// Old records go first, or the new outages would join those of an earlier run. Errors of the two
// removals are dropped, as there may be nothing to remove; the caller gets the result of
// PrepararPasta.
Erro preparaPasta(const std::filesystem::path& pasta) {
  std::error_code ec;
  std::filesystem::remove(pasta / "quedas.csv", ec);
  std::filesystem::remove_all(pasta / "detalhes", ec);
  return PrepararPasta(pasta);
}

// The start is local time text in the form LeLocal parses, and the end is not stored but comes
// from adding segundos. Rows that leave trecho out get Desconhecido, so their notes gain no
// clause.
struct QuedaDoRelatorio {
  const char* inicio;
  int segundos;
  const char* causa;
  const char* rede;
  const char* sinal;
  const char* obs;
  Trecho trecho = Trecho::Desconhecido;
};

constexpr const char* kCasa = "Casa Silva 5G";
// The ampersand and angle brackets make the page's HTML escaping visible.
constexpr const char* kEstranha = "Ana & Léo <5G>";

// Rows run in order of start. The one of 2025-05-13 23:58:10 lasts 420 s and so ends at 00:05:10
// the next day, and one row has no network name at all.
const QuedaDoRelatorio kDoRelatorio[] = {
    {"2025-05-12 07:41:12", 184, "Operadora", kCasa, "78", ""},
    {"2025-05-12 09:03:55", 2, "VPN", kCasa, "80", "Reconexão da VPN"},
    {"2025-05-12 13:20:01", 47, "Wi-Fi/roteador", kCasa, "64", ""},
    {"2025-05-12 22:10:40", 1260, "Operadora", kCasa, "77",
     "Roteador e modem respondiam; sem resposta de 1.1.1.1 e 8.8.8.8"},
    {"2025-05-13 06:58:09", 35, "Sinal Wi-Fi fraco", kCasa, "31", "Sinal caiu de 58% para 31%"},
    {"2025-05-13 11:45:30", 3, "VPN", kCasa, "79", ""},
    {"2025-05-13 14:02:18", 612, "Operadora", kCasa, "76", ""},
    {"2025-05-13 19:37:44", 95, "Repetidor", kCasa, "52",
     "Repetidor 192.168.0.2 sem resposta; modem respondia"},
    {"2025-05-13 23:58:10", 420, "Operadora", kCasa, "75", "Atravessou a meia-noite"},
    {"2025-05-14 08:15:00", 12, "DNS", kCasa, "73", "Ping respondia, nomes não resolviam"},
    {"2025-05-14 10:22:37", 4021, "Operadora", kCasa, "74",
     "Queda longa: a operadora confirmou manutenção no bairro", Trecho::RedeOperadora},
    {"2025-05-14 16:48:05", 28, "Wi-Fi desconectado", kCasa, "", "Placa Wi-Fi desassociada"},
    {"2025-05-14 21:05:51", 66, "Troca de rede Wi-Fi", kEstranha, "45",
     "Saiu de Casa Silva 5G e voltou em Ana & Léo <5G>"},
    {"2025-05-15 07:30:27", 140, "Operadora", kCasa, "79", "", Trecho::LinhaAcesso},
    {"2025-05-15 09:12:03", 2, "VPN", kCasa, "78", ""},
    {"2025-05-15 12:00:45", 301, "Modem principal", kCasa, "72", "Modem 192.168.1.1 parou"},
    {"2025-05-15 18:26:19", 54, "Wi-Fi/roteador", kEstranha, "38", ""},
    {"2025-05-15 20:44:02", 890, "Operadora", kCasa, "77", "Fechada pela suspensão",
     Trecho::LinhaAcesso},
    {"2025-05-16 06:05:13", 9, "DNS", kCasa, "", ""},
    {"2025-05-16 08:40:56", 233, "Modem ou repetidor", kCasa, "49",
     "Conectado pelo repetidor; informe o endereço do repetidor para separar os dois casos"},
    {"2025-05-16 13:13:13", 77, "Operadora", kCasa, "80", "", Trecho::RedeOperadora},
    {"2025-05-16 17:55:29", 1805, "Operadora", kCasa, "76", "", Trecho::LinhaAcesso},
    {"2025-05-16 22:31:07", 41, "Sinal Wi-Fi fraco", kEstranha, "22", ""},
    {"2025-05-17 10:02:44", 15, "Wi-Fi desconectado", "", "", "Cabo ou rede indisponível"},
    {"2025-05-17 15:19:38", 510, "Operadora", kCasa, "78", "", Trecho::LinhaAcesso},
    {"2025-05-17 19:08:21", 3, "VPN", kCasa, "81", ""},
    {"2025-05-18 09:27:50", 120, "Wi-Fi/roteador", kCasa, "61",
     "Outras causas vistas durante a queda: Sinal Wi-Fi fraco, Repetidor"},
    {"2025-05-18 11:50:12", 2450, "Operadora", kCasa, "75", "Encerrada ao fechar o programa",
     Trecho::RedeOperadora},
    {"2025-05-18 16:33:03", 58, "Repetidor", kCasa, "55", ""},
    {"2025-05-18 21:14:40", 205, "Operadora", kCasa, "77", "", Trecho::LinhaAcesso},
};

// No network here, as the statement's rows all share kRedeDoExtrato; detalhe picks the rows for
// which a gravacao is built and saved.
struct QuedaDoExtrato {
  const char* inicio;
  int segundos;
  const char* causa;
  const char* sinal;
  const char* obs;
  bool detalhe;  // a close-up was kept
  Trecho trecho = Trecho::Desconhecido;
};

// Lengths of 1799 s and 1805 s fall on either side of the statement's 30-minute mark, so the page
// shows a row just short of it and one just past it.
const QuedaDoExtrato kDoExtrato[] = {
    {"2026-10-31 23:52:10", 1510, "Operadora", "77", "", true},  // October's, ends in November
    {"2026-11-02 07:41:12", 184, "Operadora", "78", "", true},
    {"2026-11-02 13:20:01", 47, "Wi-Fi/roteador", "64", "", false},
    {"2026-11-04 22:10:40", 1260, "Operadora", "77", "", true},
    {"2026-11-06 08:02:18", 612, "Operadora", "76", "", false},
    {"2026-11-09 23:48:10", 720, "Operadora", "75", "Atravessou a meia-noite", true},
    {"2026-11-11 10:22:37", 4021, "Operadora", "74",
     "A operadora confirmou manutenção no bairro (protocolo 2026-88412)", true,
     Trecho::LinhaAcesso},
    {"2026-11-11 16:48:05", 28, "Wi-Fi desconectado", "", "Placa Wi-Fi desassociada", false},
    {"2026-11-14 08:00:27", 1799, "Operadora", "79", "", true, Trecho::LinhaAcesso},
    {"2026-11-17 08:03:03", 140, "Operadora", "80", "", false, Trecho::RedeOperadora},
    {"2026-11-18 20:44:02", 890, "Operadora", "77", "Fechada pela suspensão", false,
     Trecho::LinhaAcesso},
    {"2026-11-21 08:05:13", 95, "Modem principal", "72", "Modem 192.168.1.1 parou", false},
    {"2026-11-24 17:55:29", 1805, "Operadora", "76", "", true, Trecho::LinhaAcesso},
    {"2026-11-27 08:01:50", 330, "Operadora", "75", "", true, Trecho::RedeOperadora},
    {"2026-11-29 21:14:40", 205, "Operadora", "", "", false, Trecho::LinhaAcesso},
};

constexpr const char* kRedeDoExtrato = "Ana & Léo <5G>";

}  // namespace

Resultado<std::filesystem::path> EscreveRelatorioDeExemplo(const std::filesystem::path& pasta,
                                                           bool trechos) {
  if (Erro e = preparaPasta(pasta)) return Resultado<std::filesystem::path>::Falha(*e);
  for (const QuedaDoRelatorio& a : kDoRelatorio) {
    Instante inicio = *LeLocal(a.inicio);
    GravaQueda(Queda{inicio, inicio.Mais(std::chrono::seconds(a.segundos)), a.causa, a.rede,
                     a.sinal, obsCom(a.obs, a.trecho, trechos)});
  }
  return GerarRelatorio(*LeLocal("2025-05-19 08:00:00"));
}

Resultado<std::filesystem::path> EscreveExtratoDeExemplo(const std::filesystem::path& pasta,
                                                         bool trechos) {
  if (Erro e = preparaPasta(pasta)) return Resultado<std::filesystem::path>::Falha(*e);
  for (const QuedaDoExtrato& a : kDoExtrato) {
    Instante inicio = *LeLocal(a.inicio);
    Queda q{inicio,  inicio.Mais(std::chrono::seconds(a.segundos)),
            a.causa, kRedeDoExtrato,
            a.sinal, obsCom(a.obs, a.trecho, trechos)};
    GravaQueda(q);
    if (!a.detalhe) continue;
    // 30 s of lead-in, then the outage: the router answering (now and then late), the internet
    // silent.
    gravacao g{q.Inicio, q.Fim, q.Causa, {}};
    // One sample per second, starting 30 s before the outage. The longest row lasts 4021 s;
    // stopping at 3900 gives 30 + 3900 = 3930 samples, below the 4000 a gravacao holds before it
    // starts dropping.
    for (int s = -30; s < std::min(a.segundos, 3900); ++s) {
      // During the outage the router misses second 13 and each 47th one after it (60, 107 and so
      // on); otherwise the value moves between 2 and 6, such as 2 at s = 0 and 4 at s = 1.
      int rot = s >= 0 && s % 47 == 13 ? -1 : 2 + (s * 7) % 5;
      g.adiciona(Amostra{inicio.Mais(std::chrono::seconds(s)), rot, s < 0 ? 19 : -1});
    }
    g.salva();
  }
  // The month's summaries, the computer asleep at night on weekdays and off on the 20th.
  std::vector<resumoDia> resumos;
  for (int dia = 1; dia <= 30; ++dia) {
    resumoDia r;
    r.dia = diaLocal{2026, 11, dia};
    r.duracao = 86400;
    r.monitorados = dia == 20 ? 0 : (dia % 7 == 0 || dia % 7 == 6 ? 86400 : 64800);
    // The 20th gets no summary at all instead of one with zero seconds, so 29 remain.
    if (r.monitorados == 0) continue;
    resumos.push_back(r);
  }
  // Pairs of day and seconds without internet. Day 1 takes the part of October's outage after
  // midnight: it began 470 s before, so 1510 - 470 = 1040 s. Day 2 adds two outages, 184 + 47 =
  // 231, and day 11 likewise 4021 + 28 = 4049.
  const int64_t semInternet[][2] = {{1, 1510 - 470}, {2, 231},   {4, 1260},  {6, 612},  {9, 731},
                                    {10, 709},       {11, 4049}, {14, 1799}, {17, 140}, {18, 890},
                                    {21, 95},        {24, 1805}, {27, 330},  {29, 205}};
  for (const auto& [dia, seg] : semInternet) {
    for (resumoDia& r : resumos) {
      if (r.dia.dia == dia) r.semInternet = seg;
    }
  }
  // With an empty name the page takes the network from the operator outages. December 2 is past
  // the month's end, so November counts in full.
  return GerarExtrato(2026, 11, "", resumos, *LeLocal("2026-12-02 10:15:00"));
}

}  // namespace tarvex::teste
