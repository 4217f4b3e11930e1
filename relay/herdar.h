#pragma once

namespace tarvex::relay {

// Marks a descriptor close-on-exec. Asio opens and accepts sockets without it, and a process
// that starts children (the tests start nginx and python beside in-process relays) must not
// hand them the listener: a copy left open in a child keeps accepting into its backlog after
// the relay has stopped.
void NaoHerdar(int descritor);

}  // namespace tarvex::relay
