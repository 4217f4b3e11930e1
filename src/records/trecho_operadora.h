#pragma once

#include <string>
#include <string_view>

#include "records/queda.h"

namespace tarvex {

// Where an operator's outage broke, as its first hop beyond the home's router told it: that hop
// silent with the internet is the customer's line or access; that hop answering throughout puts
// the fault deeper in the operator's network. Unknown when no first hop was known.
enum class TrechoOperadora { Desconhecido, LinhaAcesso, RedeOperadora };

// The clause that says it in an outage's explanation, with the hop's address.
inline constexpr std::string_view kRespondiaAte = "a rede da operadora respondia até ";
inline constexpr std::string_view kNemPrimeiroRoteador = "nem o primeiro roteador da operadora (";
inline constexpr std::string_view kNemPrimeiroRoteadorFim = ") respondia";

// The two halves of an operator figure in the report and the statement.
inline constexpr std::string_view kRotuloLinhaAcesso = "linha/acesso";
inline constexpr std::string_view kRotuloRedeOperadora = "rede da operadora";

// "a rede da operadora respondia até <endereco>" or "nem o primeiro roteador da operadora
// (<endereco>) respondia"; empty for Desconhecido.
std::string textoTrecho(TrechoOperadora trecho, std::string_view endereco);

// What an outage's notes say of it: the stored record carries it only in Obs (the file's columns
// stay as they are). Desconhecido for any cause but "Operadora".
TrechoOperadora trechoDaQueda(const Queda& q);

}  // namespace tarvex
