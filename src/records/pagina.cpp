/*
 * Builds the text pieces the generated pages share: a template filler, number and date writers and
 * the glossary of the operator's parts. The writers append to a string the caller owns, so a page
 * grows in one buffer, and the date and time ones all go through the two-digit writer. Of the
 * values taken in, only the signal is HTML-escaped here; those handed to the filler go in as they
 * are and must be escaped beforehand.
 */
#include "records/pagina.h"

#include <charconv>

#include "base/html.h"
#include "records/trecho_operadora.h"

namespace tarvex {

std::string preencheModelo(std::string_view modelo, std::initializer_list<Marcador> marcadores) {
  size_t tamanho = modelo.size();
  for (const Marcador& m : marcadores)
    tamanho += m.valor->size();
  std::string s;
  s.reserve(tamanho);
  size_t pos = 0;
  while (pos < modelo.size()) {
    size_t abre = modelo.find("{{", pos);
    if (abre == std::string_view::npos) break;
    s.append(modelo, pos, abre - pos);
    pos = abre + 2;
    size_t fecha = modelo.find("}}", pos);
    const std::string* valor = nullptr;
    if (fecha != std::string_view::npos) {
      std::string_view nome = modelo.substr(pos, fecha - pos);
      for (const Marcador& m : marcadores) {
        if (m.nome == nome) {
          valor = m.valor;
          break;
        }
      }
    }
    if (valor) {
      s += *valor;
      pos = fecha + 2;
    } else {
      // Only the braces are copied and the search goes on right after them, so in "{{x {{QUEDAS}}"
      // the inner placeholder is still filled.
      s += "{{";
    }
  }
  if (pos < modelo.size()) s.append(modelo, pos);
  return s;
}

void anexaNumero(std::string& s, int64_t v) {
  // Room for the longest int64_t, 20 characters with its sign, so to_chars cannot fail.
  char buf[24];
  auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, fim);
}

void anexaDoisDigitos(std::string& s, int v) {
  // A value outside two digits is written whole, since the digit arithmetic below would give other
  // characters.
  if (v < 0 || v > 99) {
    anexaNumero(s, v);
    return;
  }
  s += static_cast<char>('0' + v / 10);
  s += static_cast<char>('0' + v % 10);
}

namespace {

// Pads to four digits by halves: 987 gives "09" and "87".
void quatroDigitos(std::string& s, int v) {
  if (v < 0 || v > 9999) {
    anexaNumero(s, v);
    return;
  }
  anexaDoisDigitos(s, v / 100);
  anexaDoisDigitos(s, v % 100);
}

}  // namespace

void anexaData(std::string& s, const CamposLocais& c) {
  anexaDoisDigitos(s, c.dia);
  s += '/';
  anexaDoisDigitos(s, c.mes);
  s += '/';
  quatroDigitos(s, c.ano);
}

void anexaHoraMinuto(std::string& s, const CamposLocais& c) {
  anexaDoisDigitos(s, c.hora);
  s += ':';
  anexaDoisDigitos(s, c.minuto);
}

void anexaHora(std::string& s, const CamposLocais& c) {
  anexaHoraMinuto(s, c);
  s += ':';
  anexaDoisDigitos(s, c.segundo);
}

void anexaSinal(std::string& s, const std::string& sinal) {
  if (sinal.empty()) return;
  AnexaEscapadoHtml(s, sinal);
  s += '%';
}

std::string glossarioDasPartes(const PartesOperadora& partes) {
  if (!partes.conhecida()) return {};
  std::string s = "<b>";
  s += kRotuloLinhaAcesso;
  s += "</b>: nem o primeiro roteador da operadora, logo depois do roteador da casa, respondia; "
       "o problema estava na linha ou no acesso.\n<b>";
  s += kRotuloRedeOperadora;
  s += "</b>: o primeiro roteador da operadora respondia, mas a internet não; o problema estava "
       "mais adiante, na rede da operadora.\n";
  if (partes.semDado.quedas > 0) {
    s += "<b>";
    s += kRotuloSemDado;
    s += "</b>: quedas em que o primeiro roteador da operadora não era conhecido, como as "
         "registradas antes de o programa passar a observá-lo.\n";
  }
  return s;
}

}  // namespace tarvex
