#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/instante.h"
#include "relay/contador.h"
#include "relay/mensagem.h"
#include "relay/pedido.h"
#include "relay/registro.h"

namespace tarvex::relay {

// One open connection as the room registry sees it.
class Canal {
 public:
  virtual ~Canal() = default;
  // Queues one text message; never blocks.
  virtual void Envia(std::shared_ptr<const std::string> texto) = 0;
  // Closes the connection after what is queued. The registry has already let go of it, so its
  // end reports nothing to anyone.
  virtual void Encerra() = 0;
};

using Texto = std::shared_ptr<const std::string>;
inline Texto NovoTexto(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

struct Contagens {
  size_t Salas = 0, Membros = 0, Conectados = 0;
  uint64_t EventosRepassados = 0;  // since the start
  uint64_t Cedidas = 0;            // rooms where nobody met that gave way to a new one
  size_t BytesNaFila = 0;          // waiting for the readers, now
};

// The rooms of one network thread, with their members. Not thread-safe: that thread owns it,
// so no call here ever waits. Only the counts (Conta) and the relay-wide room total are read
// from elsewhere.
class Salas {
 public:
  using Relogio = std::chrono::steady_clock;

  // `total` counts the rooms of every thread of the relay against `maxSalas`. Rooms whose
  // members all left are forgotten after `expiracao`, or `semEncontro` when no two of them were
  // ever connected at once.
  Salas(size_t maxSalas, std::atomic<size_t>& total, Duracao expiracao, Duracao semEncontro,
        const Registro& registro, bool verboso);
  ~Salas();

  // True when the room exists or one more may be made (the oldest room of this thread where
  // nobody met giving way, when the relay holds its most).
  bool Cabe(std::string_view sala);

  enum class Admissao { Admitido, Cheia, SemVaga };
  // The newcomer gets the welcome (or "cheia", then Encerra); the others hear of it.
  Admissao Admite(const PedidoSala& p, Canal* c, int64_t intervaloMs);
  // One message of member `membro` of `sala`, arrived on `c`. Stale connections are ignored.
  void Recebe(Canal* c, std::string_view sala, std::string_view membro, const MensagemCliente& m);
  // The connection `c` has ended by itself (read error, silence, close by the member).
  void Desconecta(Canal* c, std::string_view sala, std::string_view membro);
  // Forgets rooms whose members have all been away longer than their expiry: only those, each
  // found at the front of its queue, never a walk over all rooms.
  void Varre();
  // To every open connection of every room.
  void ATodos(const Texto& t);
  // Safe from any thread (a moment's figures, not a consistent snapshot).
  Contagens Conta() const;
  bool Conhece(std::string_view sala) const;

 private:
  struct Membro {
    std::string Id, Estado, Perfil;
    Relogio::time_point Visto;
    Canal* canal = nullptr;
  };
  // An empty room waiting for its expiry: when its last member left, and its id (the map's key,
  // which stays where it is while the room exists).
  struct Ociosa {
    Relogio::time_point desde;
    const std::string* id;
  };
  using Fila = std::list<Ociosa>;
  struct Sala {
    std::vector<Membro> membros;
    size_t conectados = 0;
    bool encontro = false;  // two members were connected at once
    Fila* fila = nullptr;   // the queue it waits in, while nobody is connected
    Fila::iterator pos;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Mapa = std::unordered_map<std::string, Sala, Hash, std::equal_to<>>;

  Membro* acha(Sala& s, std::string_view id);
  void aOutros(Sala& s, std::string_view id, const Texto& t);
  void informa(Sala& s, const Membro& m, bool novo);
  // Takes member `id` out of the room (closing its connection) and tells the remaining ones;
  // erases the room when it becomes empty. `it` is invalid afterwards when that happened.
  void retira(Mapa::iterator it, std::string_view id);
  // A member's connection came or went.
  void liga(Mapa::iterator it);
  void desliga(Mapa::iterator it);
  void saiDaFila(Sala& s);
  // Forgets the rooms at the front of `f` that have waited longer than `prazo`.
  size_t esquece(Fila& f, Duracao prazo, Relogio::time_point agora);
  // Takes a place for one more room from the relay's total; false when there is none.
  bool reservaSala();
  void apaga(Mapa::iterator it);
  void conta(const char* o_que, std::string_view sala, std::string_view membro) const;

  Mapa salas_;
  size_t maxSalas_;
  std::atomic<size_t>& total_;
  Duracao expiracao_, semEncontro_;
  Fila ociosas_, avulsas_;  // empty rooms, oldest first: where members met, where none did
  const Registro& registro_;
  bool verboso_;
  Contador salasAqui_, membros_, conectados_, eventos_, cedidas_;
};

}  // namespace tarvex::relay
