#pragma once

#include <windows.h>

namespace tarvex {

// MoveFileExW, tried again for a moment while another program (an antivirus, the indexer, a
// sync client) holds the source or the target. False with GetLastError() as the last try left
// it.
bool MoveComEspera(const wchar_t* de, const wchar_t* para, DWORD flags);

}  // namespace tarvex
