#include "base/move_windows.h"

namespace tarvex {

namespace {

// A scan of a small file by an antivirus or the indexer takes well under a second; a holder that
// is still there after one is not letting go soon.
constexpr int kTentativas = 20;
constexpr DWORD kPausaMs = 50;

// What a file held open by someone else without sharing looks like to a rename.
bool ocupado(DWORD erro) {
  return erro == ERROR_SHARING_VIOLATION || erro == ERROR_LOCK_VIOLATION ||
         erro == ERROR_ACCESS_DENIED;
}

}  // namespace

bool MoveComEspera(const wchar_t* de, const wchar_t* para, DWORD flags) {
  for (int tentativa = 1;; ++tentativa) {
    if (MoveFileExW(de, para, flags)) return true;
    const DWORD erro = GetLastError();
    if (!ocupado(erro) || tentativa == kTentativas) {
      SetLastError(erro);
      return false;
    }
    Sleep(kPausaMs);
  }
}

}  // namespace tarvex
