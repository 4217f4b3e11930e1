// Edge cases of the WebSocket layer, driven by an outside client (python3-websockets).
#include <gtest/gtest.h>

#include <filesystem>

#include "apoio_relay.h"

namespace tarvex::relay::teste {
namespace {

TEST(BordasRelay, ClienteDeFora) {
  RelayTeste relay;
  ASSERT_TRUE(relay.relay);
  auto script = std::filesystem::path(__FILE__).parent_path() / "bordas_relay.py";
  Processo py({Python(), script.string(), std::to_string(relay.porta)});
  int ok = 0;
  bool fim = false;
  // Each line gets up to 60 s, and 50 lines is the ceiling, so a script that never says "fim"
  // still ends the test.
  for (int i = 0; i < 50 && !fim; ++i) {
    auto l = py.Linha(60s);
    ASSERT_TRUE(l) << "the python client said nothing: run scripts/setup";
    if (*l == "fim") {
      fim = true;
    } else if (l->starts_with("ok ")) {
      ++ok;
    } else {
      ADD_FAILURE() << *l;
    }
  }
  EXPECT_TRUE(fim);
  // The exact count catches a script that reaches "fim" having skipped one of its cases.
  EXPECT_EQ(ok, 10);
}

}  // namespace
}  // namespace tarvex::relay::teste
