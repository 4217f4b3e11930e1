#include <windows.h>

#include <chrono>

#include "base/instante.h"

namespace tarvex {

namespace {

// 100-ns ticks between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kDe1601Ate1970 = 116444736000000000;

int64_t deFiletime(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return (static_cast<int64_t>(u.QuadPart) - kDe1601Ate1970) * 100;
}

SYSTEMTIME sistemaDeUnix(int64_t unixSeg) {
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(unixSeg * 10'000'000 + kDe1601Ate1970);
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

// The zone's rules for a year (its daylight saving dates change from year to year).
bool regrasDoAnoAgora(unsigned ano, TIME_ZONE_INFORMATION& regras) {
  DYNAMIC_TIME_ZONE_INFORMATION zona{};
  if (GetDynamicTimeZoneInformation(&zona) == TIME_ZONE_ID_INVALID) return false;
  return GetTimeZoneInformationForYear(static_cast<USHORT>(ano), &zona, &regras) != 0;
}

// The zone's rules are read from the registry, a millisecond under Wine, and a day's summary
// or the outage list asks for thousands of local times: a year's rules are kept for a minute
// per thread, so a change of zone is seen within a minute.
bool regrasDoAno(unsigned ano, TIME_ZONE_INFORMATION& regras) {
  struct Guardadas {
    unsigned ano = 0;
    ULONGLONG quando = 0;
    bool ok = false;
    TIME_ZONE_INFORMATION regras{};
  };
  thread_local Guardadas g;
  const ULONGLONG agora = GetTickCount64();
  if (g.quando == 0 || g.ano != ano || agora - g.quando > 60'000) {
    g.ok = regrasDoAnoAgora(ano, g.regras);
    g.ano = ano;
    g.quando = agora == 0 ? 1 : agora;
  }
  regras = g.regras;
  return g.ok;
}

// Windows 10 has an interrupt-time reading that counts through sleep; older systems (and Wine)
// lack it, so it is looked up at run time. The tick count also counts through sleep, in
// milliseconds.
using FuncaoTempoInterrupcao = VOID(WINAPI*)(PULONGLONG);
FuncaoTempoInterrupcao tempoInterrupcao() {
  static const FuncaoTempoInterrupcao f = [] {
    HMODULE m = GetModuleHandleW(L"kernelbase.dll");
    return m ? reinterpret_cast<FuncaoTempoInterrupcao>(
                   reinterpret_cast<void*>(GetProcAddress(m, "QueryInterruptTime")))
             : nullptr;
  }();
  return f;
}

}  // namespace

int64_t RelogioParedeNs() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  return deFiletime(ft);
}

int64_t RelogioMonotonicoNs() {
  if (FuncaoTempoInterrupcao f = tempoInterrupcao()) {
    ULONGLONG t = 0;
    f(&t);
    return static_cast<int64_t>(t) * 100;
  }
  return static_cast<int64_t>(GetTickCount64()) * 1'000'000;
}

// The C library's localtime would read TZ as a POSIX rule; the system's zone is what counts.
CamposLocais DecompoeLocal(int64_t unixSeg) {
  const SYSTEMTIME utc = sistemaDeUnix(unixSeg);
  SYSTEMTIME local = utc;
  TIME_ZONE_INFORMATION regras{};
  if (regrasDoAno(utc.wYear, regras)) {
    SystemTimeToTzSpecificLocalTime(&regras, &utc, &local);
  } else {
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  }
  CamposLocais c;
  c.ano = local.wYear;
  c.mes = local.wMonth;
  c.dia = local.wDay;
  c.hora = local.wHour;
  c.minuto = local.wMinute;
  c.segundo = local.wSecond;
  c.diaSemana = local.wDayOfWeek;
  return c;
}

namespace {

// The fields read as if they were UTC (out-of-range values carried over, as mktime does).
int64_t comoUtc(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  using namespace std::chrono;
  const int m0 = mes - 1;
  const int anos = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  const sys_days d = year{ano + anos} / month{static_cast<unsigned>(m0 - anos * 12 + 1)} / 1;
  return d.time_since_epoch().count() * int64_t{86400} + int64_t{dia - 1} * 86400 + hora * 3600 +
         minuto * 60 + segundo;
}

}  // namespace

std::optional<int64_t> SegundosLocais(int ano, int mes, int dia, int hora, int minuto,
                                      int segundo) {
  if (ano < 1601 || ano > 30000) return std::nullopt;
  // The offset in force at that local time, found from the UTC side: the instant read as UTC
  // first, then corrected by the offset found there, twice (enough across a change of offset).
  const int64_t alvo = comoUtc(ano, mes, dia, hora, minuto, segundo);
  int64_t s = alvo;
  for (int i = 0; i < 2; ++i) {
    const CamposLocais c = DecompoeLocal(s);
    s += alvo - comoUtc(c.ano, c.mes, c.dia, c.hora, c.minuto, c.segundo);
  }
  return s;
}

}  // namespace tarvex
