/*
 * Pins the exact text RespostaJSON returns by comparing whole strings, so key order, escaping and
 * the closing newline are checked together. Plain nlohmann::json sorts its keys, while
 * ordered_json keeps them as inserted.
 */
#include "base/json_resposta.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

TEST(RespostaJSON, CompactaOrdenadaEscapadaComFimDeLinha) {
  nlohmann::json v = {{"zeta", 1}, {"alfa", {{"b", true}, {"a", nullptr}}}, {"Beta", "x"}};
  EXPECT_EQ(RespostaJSON(v), "{\"Beta\":\"x\",\"alfa\":{\"a\":null,\"b\":true},\"zeta\":1}\n");
}

TEST(RespostaJSON, EscapaMarcacaoESeparadoresDeLinha) {
  // U+2027 shares its first two bytes with U+2028 and U+2029, so its coming out raw shows that the
  // escape depends on the third byte too.
  nlohmann::json v = {{"t", "<b>a & b</b>\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7|\"\n"}};
  EXPECT_EQ(RespostaJSON(v),
            "{\"t\":\"\\u003cb\\u003ea \\u0026 b\\u003c/b\\u003e\\u2028|\\u2029|\xE2\x80\xA7|"
            "\\\"\\n\"}\n");
}

TEST(RespostaJSON, Utf8InvalidoESubstituidoSemExcecao) {
  // The literal is split because a hex escape takes in every hex digit that follows: the b would
  // become part of \xFF.
  nlohmann::json v = {{"t", std::string("a\xFF"
                                        "b")}};
  EXPECT_EQ(RespostaJSON(v),
            "{\"t\":\"a\xEF\xBF\xBD"
            "b\"}\n");
}

// Records whose fields keep their order: same escaping, keys as inserted at every depth.
TEST(RespostaJSON, ObjetosOrdenadosGuardamAOrdemDeInsercao) {
  nlohmann::ordered_json v = {{"zeta", "<&>"}, {"alfa", {{"b", 1}, {"a", std::string("a\xFF")}}}};
  v["meio"] = "\xE2\x80\xA8";
  v["zeta"] = "<&>";  // replacing a value keeps its place
  EXPECT_EQ(RespostaJSON(v),
            "{\"zeta\":\"\\u003c\\u0026\\u003e\",\"alfa\":{\"b\":1,\"a\":\"a\xEF\xBF\xBD\"},"
            "\"meio\":\"\\u2028\"}\n");
}

TEST(RespostaJSON, ListaVaziaContinuaLista) {
  EXPECT_EQ(RespostaJSON({{"Amostras", nlohmann::json::array()}}), "{\"Amostras\":[]}\n");
}

}  // namespace
}  // namespace tarvex
