// Libraries loaded at run time come from System32 only, never from the program's own folder (a
// copy run from Downloads would otherwise take any DLL of a system library's name lying beside
// it). Set in a TLS callback, which the loader runs before the program's entry point, so before
// the C library, any constructor, and the first call into a delay-loaded library
// (cmake/windows_carga_adiada.cmake); the static imports left are all KnownDLLs, which come from
// the system's own copies whatever the folder holds.
#include <windows.h>

namespace {

void NTAPI soDoSistema(PVOID, DWORD motivo, PVOID) {
  if (motivo == DLL_PROCESS_ATTACH) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

// The C library's own callbacks are in .CRT$XLC and later; the loader calls them in order.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK tarvexSoDoSistema = soDoSistema;
}
