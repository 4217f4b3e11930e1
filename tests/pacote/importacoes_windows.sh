#!/usr/bin/env bash
# The DLLs a Windows program imports directly (objdump -p's import tables) are all KnownDLLs,
# which Windows takes from its own copies whatever lies in the program's folder; any other must be
# delay-loaded (cmake/windows_carga_adiada.cmake). CONTROLE, a program that imports iphlpapi
# directly, must be caught, so a change in objdump's output cannot make this pass by reading
# nothing. Usage: importacoes_windows.sh OBJDUMP PROGRAMA [CONTROLE]
set -euo pipefail
objdump=$1
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11, and
# ntdll, which every process has before its first import.
conhecidas=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32
  kernel32 msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32
  shlwapi user32 wldap32 ws2_32 ntdll"
conhecidas=" $(echo $conhecidas) "

# The DLLs of the import tables, lower case, one a line.
importadas() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' |
    sed 's/\.dll[[:space:]]*$//'
}
# Those that are not KnownDLLs.
estranhas() {
  local dll
  for dll in $(importadas "$1"); do
    [[ "$conhecidas" == *" $dll "* ]] || echo "$dll"
  done
}

if [ $# -ge 3 ]; then
  [[ " $(estranhas "$3" | tr '\n' ' ') " == *" iphlpapi "* ]] ||
    { echo "importações: o controle $(basename "$3") importa iphlpapi e não foi pego"; exit 1; }
fi
todas=$(importadas "$2" | tr '\n' ' ')
[[ " $todas " == *" kernel32 "* ]] || { echo "importações: nenhuma tabela lida de $2"; exit 1; }
fora=$(estranhas "$2" | tr '\n' ' ')
if [ -n "$fora" ]; then
  echo "importações: $(basename "$2") importa direto o que não é KnownDLL: $fora"
  exit 1
fi
echo "importações: $(basename "$2") só importa direto KnownDLLs: $todas"
