/*
 * Adds close-on-exec to the descriptor's existing flags, or does nothing if they can't be read.
 */
#include <fcntl.h>

#include "relay/herdar.h"

namespace tarvex::relay {

void NaoHerdar(int descritor) {
  int f = fcntl(descritor, F_GETFD);
  if (f >= 0) fcntl(descritor, F_SETFD, f | FD_CLOEXEC);
}

}  // namespace tarvex::relay
