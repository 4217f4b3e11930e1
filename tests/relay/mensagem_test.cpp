/*
 * Checks, with no relay running, the text the relay reads and writes: the request target that
 * names a room, the messages a client sends, and the JSON sent back. A target either yields room,
 * member and profile or is refused as a whole. A client message has three outcomes: decoded into a
 * type and value, reported as too big, or ignored. The accepting and refusing tests mirror each
 * other around the same limits, so a changed limit or alphabet usually touches both.
 */
#include "relay/mensagem.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay/config.h"
#include "relay/pedido.h"

namespace tarvex::relay {
namespace {

using nlohmann::json;

// 32 lower-case hex digits; the refusal cases below bend this shape by one character, by case or
// by a letter outside hex.
const std::string kSala = "0123456789abcdef0123456789abcdef";
const std::string kMembro = "a1b2c3d4e5f60718";

TEST(PedidoSala, AceitaOQueOClienteEnvia) {
  auto p = LePedidoSala("/v1/sala/" + kSala + "?membro=" + kMembro + "&perfil=Ab-_9z");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Sala, kSala);
  EXPECT_EQ(p->Membro, kMembro);
  EXPECT_EQ(p->Perfil, "Ab-_9z");
  // The other order, and the longest allowed values.
  std::string longo(64, 'x'), perfil(kLimitePerfil, 'A');
  // Exactly at both limits, 64 characters for the member and kLimitePerfil for the profile. The
  // refusal test goes one past each.
  EXPECT_TRUE(LePedidoSala("/v1/sala/" + kSala + "?perfil=" + perfil + "&membro=" + longo));
  // Besides letters and digits, a member id may hold the four marks . ~ - and _, none of which
  // needs escaping in a URL.
  EXPECT_TRUE(LePedidoSala("/v1/sala/" + kSala + "?membro=a.b~c-d_e0123456&perfil=A"));
  // The second protocol's room of the same id is another room.
  auto v2 = LePedidoSala("/v2/sala/" + kSala + "?membro=" + kMembro + "&perfil=Ab-_9z");
  ASSERT_TRUE(v2);
  // The prefix keeps the two protocols apart in one space of room names, so equal ids never meet.
  EXPECT_EQ(v2->Sala, "v2:" + kSala);
  EXPECT_EQ(v2->Membro, kMembro);
}

TEST(PedidoSala, RecusaOResto) {
  // A query that is good by itself, so the cases that append it are refused for what stands around
  // it.
  const std::string q = "?membro=" + kMembro + "&perfil=AAAA";
  // The profile must be unpadded URL-safe base64: "Ab-_9z" passed above, while "AA==" and "AA+/"
  // fail here. Unknown, repeated and empty parameters refuse the target instead of being skipped.
  const std::vector<std::string> casos = {
      "/v1/sala/" + kSala,                                // no query
      "/v1/sala/" + kSala + "/" + q,                      // trailing slash
      "/v1/sala/0123456789ABCDEF0123456789ABCDEF" + q,    // upper-case hex
      "/v1/sala/0123456789abcdef0123456789abcde" + q,     // 31 characters
      "/v1/sala/0123456789abcdef0123456789abcdef0" + q,   // 33
      "/v1/sala/0123456789abcdeg0123456789abcdef" + q,    // not hex
      "/v3/sala/" + kSala + q,                            // another version
      "/v2/sala/" + kSala,                                // no query, second version
      "/v1/sala/" + kSala + "?membro=curto&perfil=AAAA",  // 5 characters
      "/v1/sala/" + kSala + "?membro=" + std::string(65, 'x') + "&perfil=AAAA",
      "/v1/sala/" + kSala + "?membro=a1b2c3d4%20e5f60718&perfil=AAAA",  // escape
      "/v1/sala/" + kSala + "?membro=a1b2c3d4/e5f60718&perfil=AAAA",
      "/v1/sala/" + kSala + "?membro=" + kMembro + "&perfil=",      // empty profile
      "/v1/sala/" + kSala + "?membro=" + kMembro + "&perfil=AA==",  // padding
      "/v1/sala/" + kSala + "?membro=" + kMembro + "&perfil=AA+/",  // standard alphabet
      "/v1/sala/" + kSala + "?membro=" + kMembro + "&perfil=" + std::string(kLimitePerfil + 1, 'A'),
      "/v1/sala/" + kSala + "?membro=" + kMembro,      // no profile
      "/v1/sala/" + kSala + q + "&membro=" + kMembro,  // repeated key
      "/v1/sala/" + kSala + q + "&x=1",                // unknown key
      "/v1/sala/" + kSala + q + "&",                   // empty pair
      "/v1/sala/" + kSala + q + "#frag",
      "/v1/sala/" + kSala + "?membro&perfil=AAAA",
      "",
      "/",
  };
  for (const auto& alvo : casos) {
    EXPECT_FALSE(LePedidoSala(alvo)) << alvo;
  }
}

TEST(MensagemCliente, Decodifica) {
  struct Caso {
    std::string texto;
    TipoMensagem tipo;
    std::string valor;
  };
  // The heartbeat is the bare letter p, not JSON. In the objects key order does not matter, and an
  // unknown key such as "extra" is passed over.
  const Caso casos[] = {
      {"p", TipoMensagem::Batida, ""},
      {R"({"t":"evento","d":"xyz"})", TipoMensagem::Evento, "xyz"},
      {R"({"d":"Zm9v","t":"perfil","extra":[1,2]})", TipoMensagem::Perfil, "Zm9v"},
      {R"({"t":"estado","e":"dormindo"})", TipoMensagem::Estado, "dormindo"},
      {R"({"t":"estado","e":"offline"})", TipoMensagem::Estado, "offline"},
      {R"({"t":"sair"})", TipoMensagem::Sair, ""},
      {R"({"t":"remover","id":")" + kMembro + R"("})", TipoMensagem::Remover, kMembro},
      // Past their caps: not ignored, the sender is closed.
      {R"({"t":"evento","d":")" + std::string(kLimiteEvento + 1, 'x') + R"("})",
       TipoMensagem::GrandeDemais, ""},
      {R"({"t":"perfil","d":")" + std::string(kLimitePerfil + 1, 'A') + R"("})",
       TipoMensagem::GrandeDemais, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto m = LeMensagemCliente(c.texto);
    // Fatal because m is dereferenced next; a failure here ends the test without trying the
    // remaining cases.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Tipo, c.tipo);
    EXPECT_EQ(m->Valor, c.valor);
  }
}

// Nothing is returned for these, which differs from GrandeDemais: that one is a result the caller
// can act on. A client may not declare itself "online", and "sala" is a type only the relay sends.
TEST(MensagemCliente, IgnoraOQueNaoEntende) {
  for (std::string_view t : {
           "",
           "q",
           "P",
           "pp",
           " p",
           "{",
           "[]",
           "null",
           R"("t")",
           R"({"t":1})",
           R"({})",
           R"({"t":"ola"})",
           R"({"t":"evento"})",
           R"({"t":"evento","d":""})",
           R"({"t":"evento","d":5})",
           R"({"t":"perfil","d":"a b"})",
           R"({"t":"perfil"})",
           R"({"t":"estado"})",
           R"({"t":"estado","e":""})",
           R"({"t":"estado","e":"online"})",
           R"({"t":"remover","id":"curto"})",
           R"({"t":"remover"})",
           R"({"t":"sala"})",
           "{\"t\":\"evento\",\"d\":\"\xff\"}",
           R"({"t":"evento","d":"x"} lixo)",
       }) {
    EXPECT_FALSE(LeMensagemCliente(t)) << t;
  }
  // An overlong state is ignored, unlike an overlong event or profile, which comes back as
  // GrandeDemais.
  std::string longo(kLimiteEstado + 1, 'a');
  EXPECT_FALSE(LeMensagemCliente(R"({"t":"estado","e":")" + longo + R"("})"));
}

// Both sides are parsed before comparing, so key order and spacing in the relay's text are free to
// change.
TEST(MensagensRelay, FormaJson) {
  json sala = json::parse(MsgSala(20000, {{kMembro, "offline", "PPP"}}));
  EXPECT_EQ(sala, json::parse(R"({"t":"sala","intervalo":20000,
      "membros":[{"id":"a1b2c3d4e5f60718","estado":"offline","perfil":"PPP"}]})"));
  // With no other members the list must still be an empty array, not null or a missing key.
  EXPECT_EQ(json::parse(MsgSala(500, {}))["membros"], json::array());
  EXPECT_EQ(json::parse(MsgMembro({kMembro, "online", "PPP"}, true)),
            json::parse(R"({"t":"membro","id":"a1b2c3d4e5f60718","estado":"online",
                "perfil":"PPP","novo":true})"));
  // The value holds a quote mark, which the relay has to escape for the message to stay valid
  // JSON.
  EXPECT_EQ(json::parse(MsgEvento(kMembro, "d\"x")),
            json::parse(R"({"t":"evento","id":"a1b2c3d4e5f60718","d":"d\"x"})"));
  EXPECT_EQ(json::parse(MsgRemovido(kMembro)),
            json::parse(R"({"t":"removido","id":"a1b2c3d4e5f60718"})"));
  EXPECT_EQ(json::parse(MsgIntervalo(750)), json::parse(R"({"t":"intervalo","ms":750})"));
  EXPECT_EQ(json::parse(kMsgCheia), json::parse(R"({"t":"cheia"})"));
}

}  // namespace
}  // namespace tarvex::relay
