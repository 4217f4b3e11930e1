// A planted DLL: copied beside a program under a system library's name, it leaves a mark
// (its own path + ".carregada") when something loads it. It exports what the control program
// imports, so that a program taking it by a static import starts and shows it.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE eu, DWORD motivo, LPVOID) {
  if (motivo != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t nome[MAX_PATH];
  const DWORD n = GetModuleFileNameW(eu, nome, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  const std::wstring marca = std::wstring(nome, n) + L".carregada";
  HANDLE h = CreateFileW(marca.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}

extern "C" __declspec(dllexport) NETIO_STATUS WINAPI
    GetIpForwardTable2(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2* t) {
  *t = nullptr;
  return ERROR_NOT_SUPPORTED;
}
extern "C" __declspec(dllexport) VOID WINAPI FreeMibTable(PVOID) {}
