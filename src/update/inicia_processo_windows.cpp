// Starting the new program on Windows: CreateProcessW with a command line quoted the way the
// C runtime splits it, handing down the standard handles and no other.
#include <windows.h>

#include <string>
#include <vector>

#include "base/alca_windows.h"
#include "base/utf16_windows.h"
#include "update/inicia_processo.h"

namespace tarvex {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quotes around it when it
// is empty or holds a space, tab or quote; backslashes doubled only before a quote.
void acrescentaArgumento(std::wstring& linha, const std::wstring& arg) {
  if (!linha.empty()) linha += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linha += arg;
    return;
  }
  linha += L'"';
  size_t barras = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    if (c == L'"') {
      linha.append(barras * 2 + 1, L'\\');
    } else {
      linha.append(barras, L'\\');
    }
    barras = 0;
    linha += c;
  }
  linha.append(barras * 2, L'\\');
  linha += L'"';
}

// Inheritable copies of this process's standard handles, closed when it goes.
struct Padroes {
  AlcaHandle h[3];
  std::vector<HANDLE> validos;  // those of h there are, for the list of what is inherited

  Padroes() {
    const DWORD qual[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE eu = GetCurrentProcess();
    for (int i = 0; i < 3; ++i) {
      HANDLE p = GetStdHandle(qual[i]);
      if (!p || p == INVALID_HANDLE_VALUE) continue;
      if (DuplicateHandle(eu, p, eu, h[i].Preenche(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        validos.push_back(h[i].h());
      }
    }
  }
};

}  // namespace

Erro IniciaProcesso(const std::string& programa, const std::vector<std::string>& argumentos) {
  const std::wstring caminho = ParaUtf16(programa);
  std::wstring linha;
  acrescentaArgumento(linha, caminho);
  for (const auto& a : argumentos)
    acrescentaArgumento(linha, ParaUtf16(a));

  Padroes padroes;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  std::vector<char> atributos;
  DWORD flags = 0;
  BOOL herda = FALSE;
  if (!padroes.validos.empty()) {
    // Only the handles listed here reach the child, whatever else is inheritable (sockets are).
    SIZE_T tamanho = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
    atributos.resize(tamanho);
    auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(atributos.data());
    if (InitializeProcThreadAttributeList(lista, 1, 0, &tamanho) &&
        UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  padroes.validos.data(), padroes.validos.size() * sizeof(HANDLE),
                                  nullptr, nullptr)) {
      si.lpAttributeList = lista;
      si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      si.StartupInfo.hStdInput = padroes.h[0].h();
      si.StartupInfo.hStdOutput = padroes.h[1].h();
      si.StartupInfo.hStdError = padroes.h[2].h();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      herda = TRUE;
    }
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(caminho.c_str(), linha.data(), nullptr, nullptr, herda, flags, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  DWORD erro = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return "start " + programa + ": " + TextoErroWindows(erro);
  // Nothing here waits for it: both handles go at once.
  AlcaHandle processo(pi.hProcess), linhaPrincipal(pi.hThread);
  return std::nullopt;
}

}  // namespace tarvex
