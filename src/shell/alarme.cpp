#include "shell/alarme.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tarvex {
namespace {

constexpr int kTaxa = 44100;
constexpr int kAmostras = 24255;

void poe16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

void poe32(std::string& s, uint32_t v) {
  poe16(s, static_cast<uint16_t>(v & 0xffff));
  poe16(s, static_cast<uint16_t>(v >> 16));
}

std::string fazSom() {
  const uint32_t bytes = kAmostras * 2;
  std::string s;
  s.reserve(44 + bytes);
  s += "RIFF";
  poe32(s, 36 + bytes);
  s += "WAVEfmt ";
  poe32(s, 16);
  poe16(s, 1);  // PCM
  poe16(s, 1);  // mono
  poe32(s, kTaxa);
  poe32(s, kTaxa * 2);
  poe16(s, 2);
  poe16(s, 16);
  s += "data";
  poe32(s, bytes);
  const double ataque = 0.003 * kTaxa, fim = 0.02 * kTaxa;
  for (int i = 0; i < kAmostras; ++i) {
    const double t = static_cast<double>(i) / kTaxa;
    double envelope = 0.6 * std::exp2(-t / 0.1);
    if (i < ataque) envelope *= i / ataque;
    if (kAmostras - i < fim) envelope *= (kAmostras - i) / fim;
    const double fase = 2 * std::numbers::pi * 1320 * t;
    // The harmonic at 30%: the sum peaks at 1.1365, brought back to full scale.
    const double onda = (std::sin(fase) + 0.3 * std::sin(2 * fase)) / 1.1365;
    poe16(s, static_cast<uint16_t>(static_cast<int16_t>(std::lround(onda * envelope * 32767))));
  }
  return s;
}

}  // namespace

std::string_view SomAlarme() {
  static const std::string som = fazSom();
  return som;
}

std::string CortaUtf16(std::string_view texto, size_t unidades) {
  size_t usadas = 0, i = 0;
  while (i < texto.size()) {
    const auto c = static_cast<unsigned char>(texto[i]);
    size_t tam = c < 0xc0 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf8 ? 4 : 1;
    // A sequence cut short or broken counts byte by byte, one unit each as a replacement
    // character would, so that it swallows nothing after it.
    if (i + tam > texto.size()) tam = 1;
    for (size_t k = 1; k < tam; ++k) {
      if ((static_cast<unsigned char>(texto[i + k]) & 0xc0) != 0x80) tam = 1;
    }
    const size_t peso = tam == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    if (usadas + peso > unidades) break;
    usadas += peso;
    i += tam;
  }
  return std::string(texto.substr(0, i));
}

}  // namespace tarvex
