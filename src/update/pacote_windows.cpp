// The "windows" package of the manifest is the program itself. Windows lets a running program's
// file be renamed (not deleted or overwritten), which is what the swap needs.
#include <windows.h>

#include "base/move_windows.h"
#include "base/utf16_windows.h"
#include "update/atualizacao.h"

namespace tarvex {

const pacoteVersao& PacoteDaPlataforma(const fichaVersao& ficha) {
  return ficha.Windows;
}

Erro RenomeiaArquivo(const std::string& de, const std::string& para) {
  // Same folder, so never a copy: a copy of the running program could not be deleted after.
  if (MoveComEspera(ParaUtf16(de).c_str(), ParaUtf16(para).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::nullopt;
  }
  return "rename " + de + " " + para + ": " + TextoErroWindows(GetLastError());
}

}  // namespace tarvex
