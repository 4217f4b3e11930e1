#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvex {

using Duracao = std::chrono::nanoseconds;

// Local calendar fields of a point in time, as localtime gives them.
struct CamposLocais {
  int ano = 0, mes = 0, dia = 0;  // mes 1..12
  int hora = 0, minuto = 0, segundo = 0;
  int diaSemana = 0;  // 0 = Sunday
  int milis = 0;
};

// A point in time: the wall clock (Unix nanoseconds) and, when it was read from the running
// clock, a monotonic reading that keeps counting while the computer sleeps. Differences between
// two values that both carry the monotonic reading ignore changes of the wall clock. A
// default-constructed value is the zero time.
class Instante {
 public:
  Instante() = default;

  // The running clock: wall time plus the monotonic reading.
  static Instante Agora();
  // A wall-clock-only value, as read from a file.
  static Instante DeUnixNs(int64_t ns);
  static Instante DeUnixSeg(int64_t seg) { return DeUnixNs(seg * 1'000'000'000); }
  static Instante DeUnixMs(int64_t milis) { return DeUnixNs(milis * 1'000'000); }
  // Wall time and monotonic reading given explicitly (fake clocks in tests).
  static Instante Com(int64_t unixNs, int64_t monoNs);

  bool EZero() const { return zero_; }
  bool TemMonotonico() const { return mono_.has_value(); }
  int64_t UnixNs() const { return parede_; }
  // Whole seconds and milliseconds since the epoch, rounded down (also before 1970).
  int64_t UnixSeg() const;
  int64_t UnixMs() const;
  // The same instant without its monotonic reading.
  Instante SoParede() const { return zero_ ? *this : DeUnixNs(parede_); }

  Instante Mais(Duracao d) const;
  // this minus outro, on the monotonic readings when both carry one.
  Duracao Menos(const Instante& outro) const;
  bool Antes(const Instante& outro) const { return Menos(outro).count() < 0; }
  bool Depois(const Instante& outro) const { return Menos(outro).count() > 0; }
  bool Igual(const Instante& outro) const { return Menos(outro).count() == 0; }

  CamposLocais Local() const;

 private:
  bool zero_ = true;
  int64_t parede_ = 0;
  std::optional<int64_t> mono_;
};

// Milliseconds since the epoch, 0 for the zero time.
inline int64_t ms(const Instante& t) {
  return t.EZero() ? 0 : t.UnixMs();
}

// Local-zone text forms. Each formatter prints zero-padded parts in the local zone.
std::string FormataLocal(const Instante& t, const char* formato);
// Reads "YYYY-MM-DD HH:MM:SS" as a local time; no monotonic reading.
std::optional<Instante> LeLocal(std::string_view texto);
// The Unix second of local midnight-relative fields (mktime with the zone's rules).
std::optional<int64_t> SegundosLocais(int ano, int mes, int dia, int hora, int minuto, int segundo);

// Platform readings, in instante_<platform>.cpp.
int64_t RelogioParedeNs();
int64_t RelogioMonotonicoNs();
CamposLocais DecompoeLocal(int64_t unixSeg);

}  // namespace tarvex
