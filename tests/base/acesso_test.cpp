/*
 * Runs SoEsteUsuarioLe over a table of access lists and checks which ones count as readable by
 * this user alone. The name of a failing case is printed with it.
 */
#include "base/acesso.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex {
namespace {

using Q = QuemAcessa;

TEST(Acesso, SoEsteUsuarioLe) {
  // The first flag tells an allowing entry from a denying one, the second whether it covers
  // reading: Outro fails the list only with both true.
  const EntradaAcesso usuario{Q::EsteUsuario, true, true}, sistema{Q::Sistema, true, true},
      admins{Q::Administradores, true, true}, criador{Q::Criador, true, true};
  struct Caso {
    std::string nome;
    // nullopt and an empty vector are opposites: no list admits everybody (false), an empty one
    // admits nobody (true).
    std::optional<std::vector<EntradaAcesso>> lista;
    bool privado;
  };
  const Caso casos[] = {
      {"a pasta do perfil: o usuário, o sistema e os administradores",
       std::vector{usuario, sistema, admins, criador}, true},
      {"sem lista: todos entram", std::nullopt, false},
      {"lista vazia: ninguém entra", std::vector<EntradaAcesso>{}, true},
      {"Documentos numa pasta compartilhada: Usuários leem",
       std::vector{usuario, sistema, EntradaAcesso{Q::Outro, true, true}}, false},
      {"outro só escreve, não lê", std::vector{usuario, EntradaAcesso{Q::Outro, true, false}},
       true},
      {"outro negado", std::vector{usuario, EntradaAcesso{Q::Outro, false, true}}, true},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(SoEsteUsuarioLe(c.lista), c.privado) << c.nome;
}

}  // namespace
}  // namespace tarvex
