// The alarm, played from memory. The sound is made once and never freed, so the buffer outlives
// any sound still playing from it.
#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include "shell/alarme.h"
#include "shell/shell.h"

namespace tarvex {

void tocarAlarme() {
  const std::string_view som = SomAlarme();
  if (som.empty()) return;
  // Asynchronous: a new request replaces the sound still playing; no system sound instead.
  PlaySoundW(reinterpret_cast<LPCWSTR>(som.data()), nullptr,
             SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}

}  // namespace tarvex
