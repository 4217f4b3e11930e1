// The shell's portable parts: the alarm's sound, the cutting of balloon texts, the UI queue.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "base/arquivos.h"
#include "shell/alarme.h"
#include "shell/fila_ui.h"

namespace tarvex::teste {
namespace {

// Copying with memcpy allows an unaligned offset. The bytes are taken in the host's order, so the
// result is right on little-endian machines, and the caller must make sure that i + 4 lies within
// the text.
uint32_t le32(std::string_view s, size_t i) {
  uint32_t v;
  std::memcpy(&v, s.data() + i, 4);
  return v;
}

uint16_t le16(std::string_view s, size_t i) {
  uint16_t v;
  std::memcpy(&v, s.data() + i, 2);
  return v;
}

// Skips the 44 header bytes and reads two bytes per sample. The cast to int16_t restores the sign
// before the division, which gives values from -1 up to just under 1.
std::vector<double> amostras(std::string_view wav) {
  std::vector<double> r;
  for (size_t i = 44; i + 1 < wav.size(); i += 2)
    r.push_back(static_cast<int16_t>(le16(wav, i)) / 32768.0);
  return r;
}

// Root mean square over a half-open span given in seconds: 0.05 to 0.1 covers samples 2205 to
// 4409. The span must hold at least one sample and end within the vector, as neither is checked.
double rms(const std::vector<double>& a, double deS, double ateS) {
  double soma = 0;
  int n = 0;
  for (int i = static_cast<int>(deS * 44100); i < static_cast<int>(ateS * 44100); ++i, ++n)
    soma += a[i] * a[i];
  return std::sqrt(soma / n);
}

// The strength of one frequency over the first 100 ms (Goertzel).
double forca(const std::vector<double>& a, double hz) {
  // Over 4410 samples at 44100 Hz the natural frequency step is 10 Hz, so 1000, 1320 and 2640 Hz
  // each complete whole cycles and a steady tone at one does not leak into the others.
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 44100);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < 4410; ++i) {
    const double s = a[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // This is a squared magnitude, so ratios between results compare power: a factor of 4 here is a
  // factor of 2 in amplitude.
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST(Alarme, EhUmWavPcmMonoDe16BitsCom24255Amostras) {
  std::string_view w = SomAlarme();
  // 24255 samples at 44100 Hz last 0.55 s; at two bytes each they take 48510 bytes, 48554 with the
  // header.
  ASSERT_EQ(w.size(), 44u + 24255 * 2);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(w, 4), w.size() - 8);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le16(w, 20), 1);  // PCM
  EXPECT_EQ(le16(w, 22), 1);  // mono
  EXPECT_EQ(le32(w, 24), 44100u);
  EXPECT_EQ(le32(w, 28), 88200u);
  EXPECT_EQ(le16(w, 34), 16);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(le32(w, 40), 24255u * 2);
}

TEST(Alarme, SinoEm1320HzComHarmonicoMaisFracoQueCaiPelaMetadeACada100ms) {
  const auto a = amostras(SomAlarme());
  double pico = 0;
  // The first 441 samples are 10 ms, about 13 cycles of the 1320 Hz tone: enough to meet its peak
  // before the decay lowers it much.
  for (int i = 0; i < 441; ++i)
    pico = std::max(pico, std::abs(a[i]));
  EXPECT_NEAR(pico, 0.6, 0.08) << "começa perto de 60% da escala";
  // The two windows lie 100 ms apart, so their ratio is the decay over that time. The next line
  // repeats this later in the sound to show that the rate holds.
  EXPECT_NEAR(rms(a, 0.15, 0.2) / rms(a, 0.05, 0.1), 0.5, 0.05);
  EXPECT_NEAR(rms(a, 0.35, 0.4) / rms(a, 0.25, 0.3), 0.5, 0.05);
  const double tom = forca(a, 1320), harmonico = forca(a, 2640), fora = forca(a, 1000);
  EXPECT_GT(harmonico, 20 * fora);
  EXPECT_GT(tom, 4 * harmonico);
  EXPECT_LT(std::abs(a.back()), 0.001) << "termina sem estalo";
}

TEST(CortaUtf16, CortaEmUnidadesSemPartirCaracteres) {
  const std::string emoji = "\xF0\x9F\x93\xA1";  // outside the basic plane: two units
  // With a limit of 63, 62 letters and the emoji would need 64 units, so the emoji is dropped
  // whole and 62 remain. After 61 letters it fits exactly and the "b" behind it is cut.
  struct Caso {
    std::string texto;
    size_t unidades;
    std::string esperado;
  } casos[] = {
      {"", 63, ""},
      {std::string(63, 'a'), 63, std::string(63, 'a')},
      {std::string(70, 'a'), 63, std::string(63, 'a')},
      {"ação", 2, "aç"},  // two-byte characters are one unit
      {std::string(62, 'a') + emoji, 63, std::string(62, 'a')},
      {std::string(61, 'a') + emoji + "b", 63, std::string(61, 'a') + emoji},
      {"Sinal \xE2\x80\xA2 fraco", 7, "Sinal \xE2\x80\xA2"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(CortaUtf16(c.texto, c.unidades), c.esperado) << c.texto << " em " << c.unidades;
}

// A network name in a balloon may hold any bytes: a sequence cut short or broken is one unit a
// byte (no more than the system's replacement characters), and swallows nothing after it.
TEST(CortaUtf16, SequenciaCortadaOuInvalidaContaUmaUnidadePorByte) {
  const std::string emoji = "\xF0\x9F\x93\xA1";
  // Two stray bytes followed by the emoji need 1 + 1 + 2 = 4 units: a limit of 3 leaves one unit,
  // too few for the emoji, while 4 keeps everything.
  struct Caso {
    std::string texto;
    size_t unidades;
    std::string esperado;
  } casos[] = {
      {"\xE2\x80", 63, "\xE2\x80"},
      {"\xE2\x80", 1, "\xE2"},
      {"\xF0\x9F\x93", 63, "\xF0\x9F\x93"},
      {"Rede \xE2\x80", 6, "Rede \xE2"},
      {"\xE2\x80"
       "ab",
       3,
       "\xE2\x80"
       "a"},
      {"\xE2\x80" + emoji, 3, "\xE2\x80"},
      {"\xE2\x80" + emoji, 4, "\xE2\x80" + emoji},
      {"\xC3" + emoji + "x", 3, "\xC3" + emoji},
      {"\x80\x80\x80", 1, "\x80"},
      {"\xFF\xFE", 63, "\xFF\xFE"},
      {"a\xED\xA0", 2, "a\xED"},
  };
  for (const auto& c : casos) {
    std::string cortado = CortaUtf16(c.texto, c.unidades);
    EXPECT_EQ(cortado, c.esperado) << testing::PrintToString(c.texto) << " em " << c.unidades;
    // The result must be a prefix of the input, byte for byte: broken bytes are counted but not
    // replaced.
    EXPECT_EQ(c.texto.substr(0, cortado.size()), cortado);
  }
}

// The queue is shared by the whole process and these functions hold references to locals, so all
// of them must have run before the test ends.
TEST(FilaUI, GuardaOQueVemAntesDoLacoERodaNaOrdemSemMisturarRodadas) {
  std::vector<std::string> feito;
  filaUI::Adiciona([&] { feito.push_back("antes 1"); });
  filaUI::Adiciona([&] {
    feito.push_back("antes 2");
    filaUI::Adiciona([&] { feito.push_back("de dentro"); });
  });
  int despertares = 0;
  filaUI::DefineDespertar([&] { ++despertares; });
  EXPECT_EQ(despertares, 1) << "o laço novo é acordado para o que já esperava";
  // One run takes what was waiting when it began. The function added by "antes 2" stays for the
  // next run, so a function that keeps queuing itself cannot hold the loop forever.
  filaUI::Executa();
  EXPECT_EQ(feito, (std::vector<std::string>{"antes 1", "antes 2"}));
  EXPECT_EQ(despertares, 2) << "o que uma função põe na fila acorda o laço de novo";
  filaUI::Executa();
  EXPECT_EQ(feito.back(), "de dentro");
  filaUI::Executa();
  EXPECT_EQ(feito.size(), 3u);
  // The wake-up function refers to the local counter and must be gone before that counter is.
  filaUI::DefineDespertar(nullptr);
}

}  // namespace
}  // namespace tarvex::teste

namespace tarvex {
namespace {

// What leaves the process carries a fresh ticket in the key's place, and nothing else changes.
TEST(EnderecoDeEntrada, TrocaAChavePorUmaFichaNova) {
  const std::string chave(32, 'a');
  EXPECT_EQ(EnderecoDeEntrada("http://127.0.0.1:47321/#k=" + chave),
            "http://127.0.0.1:47321/#k=" + chave)
      << "without a maker, as it was";
  // The counter shows how many tickets were made: f1 and f2 go to the two addresses with a key,
  // the address without one uses none, and the page written later gets f3.
  int feitas = 0;
  defineFichas([&] { return "f" + std::to_string(++feitas); });
  EXPECT_EQ(EnderecoDeEntrada("http://127.0.0.1:47321/#k=" + chave),
            "http://127.0.0.1:47321/#t=f1");
  EXPECT_EQ(EnderecoDeEntrada("http://127.0.0.1:47321/aviso#k=" + chave + "&app=1"),
            "http://127.0.0.1:47321/aviso#t=f2&app=1");
  EXPECT_EQ(EnderecoDeEntrada("http://127.0.0.1:47321/"), "http://127.0.0.1:47321/");
#ifndef _WIN32
  // The private page in a folder of the test's own, not the user's runtime folder.
  teste::PastaTemporaria pasta;
  ::setenv("XDG_RUNTIME_DIR", pasta.caminho().c_str(), 1);
#endif
  const std::string pagina =
      LeTudo(escreveRedirecionamento("http://127.0.0.1:47321/#k=" + chave)).value_or("");
  // An unreadable page would pass this check as empty text; the search for f3 on the next line is
  // what proves it was written.
  EXPECT_EQ(pagina.find(chave), std::string::npos) << pagina;
  EXPECT_NE(pagina.find("#t=f3"), std::string::npos) << pagina;
  defineFichas(nullptr);
}

}  // namespace
}  // namespace tarvex
