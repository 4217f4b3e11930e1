// The control of the planted-DLL test: iphlpapi imported directly, as the loader resolves it
// before main, with no limit on where it is looked for. The planted copy beside it is taken.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>

int main() {
  PMIB_IPFORWARD_TABLE2 tabela = nullptr;
  if (GetIpForwardTable2(AF_INET, &tabela) == NO_ERROR) FreeMibTable(tabela);
  return 0;
}
