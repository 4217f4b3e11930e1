/*
 * Reads the kernel's clocks as nanosecond counts and converts between Unix seconds and local
 * calendar fields through the C library, so both directions follow the process's own time zone.
 */
#include <time.h>

#include <cerrno>
#include <ctime>

#include "base/instante.h"

namespace tarvex {

namespace {
int64_t le(clockid_t relogio) {
  timespec ts{};
  clock_gettime(relogio, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

int64_t RelogioParedeNs() {
  return le(CLOCK_REALTIME);
}

// CLOCK_BOOTTIME keeps counting through suspend, which sleep detection relies on.
int64_t RelogioMonotonicoNs() {
  return le(CLOCK_BOOTTIME);
}

CamposLocais DecompoeLocal(int64_t unixSeg) {
  time_t s = static_cast<time_t>(unixSeg);
  tm local{};
  localtime_r(&s, &local);
  CamposLocais c;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  c.ano = local.tm_year + 1900;
  c.mes = local.tm_mon + 1;
  c.dia = local.tm_mday;
  c.hora = local.tm_hour;
  c.minuto = local.tm_min;
  c.segundo = local.tm_sec;
  c.diaSemana = local.tm_wday;
  return c;
}

std::optional<int64_t> SegundosLocais(int ano, int mes, int dia, int hora, int minuto,
                                      int segundo) {
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  tm.tm_sec = segundo;
  // -1 leaves it to mktime to work out daylight saving for that date.
  tm.tm_isdst = -1;
  // mktime returns -1 on failure but also for 23:59:59 UTC on 1969-12-31; errno, cleared first,
  // tells the two apart.
  errno = 0;
  std::time_t s = std::mktime(&tm);
  if (s == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(s);
}

}  // namespace tarvex
