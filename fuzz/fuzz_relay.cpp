// The relay's readers of what members send: the upgrade target and every text message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/config.h"
#include "relay/mensagem.h"
#include "relay/pedido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(dados), n);
  using namespace tarvex::relay;
  if (auto m = LeMensagemCliente(texto)) {
    // What is accepted is what the registry may store and forward as it is.
    switch (m->Tipo) {
      case TipoMensagem::Perfil:
        if (!PerfilValido(m->Valor)) std::abort();
        break;
      case TipoMensagem::Remover:
        if (!MembroValido(m->Valor)) std::abort();
        break;
      case TipoMensagem::Estado:
        if (m->Valor.empty() || m->Valor.size() > kLimiteEstado || m->Valor == "online") {
          std::abort();
        }
        break;
      case TipoMensagem::Evento:
        if (m->Valor.empty()) std::abort();
        // Re-encoding never throws, whatever the bytes.
        (void)MsgEvento("membro-0123456789", m->Valor);
        break;
      default:
        break;
    }
  }
  if (auto p = LePedidoSala(texto)) {
    if (!SalaValida(p->Sala) || !MembroValido(p->Membro) || !PerfilValido(p->Perfil)) {
      std::abort();
    }
  }
  return 0;
}
