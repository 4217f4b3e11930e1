#include "base/memoria.h"

namespace tarvex {

// The Windows heap already gives large blocks back to the system when they are freed.
void AjustaMemoria() {}

}  // namespace tarvex
