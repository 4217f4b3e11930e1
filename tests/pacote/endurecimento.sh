#!/usr/bin/env bash
# Reads the built programs with readelf: position-independent, full RELRO, a stack that does not
# execute, the stack protector and fortified calls in. Usage: endurecimento.sh PROGRAM...
set -uo pipefail
falhou=0
for prog in "$@"; do
  nome=$(basename "$prog")
  cab=$(readelf -h -W "$prog") || { echo "$nome: não é um ELF"; falhou=1; continue; }
  dinamica=$(readelf -d -W "$prog")
  segmentos=$(readelf -l -W "$prog")
  simbolos=$(readelf --dyn-syms -W "$prog")
  falta=()
  grep -q 'Type:[[:space:]]*DYN' <<<"$cab" && grep -q 'PIE' <<<"$dinamica" || falta+=(PIE)
  grep -q 'GNU_RELRO' <<<"$segmentos" || falta+=(RELRO)
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dinamica" || falta+=("BIND_NOW (RELRO completo)")
  grep -E 'GNU_STACK' <<<"$segmentos" | grep -q 'RWE' && falta+=("pilha executável")
  grep -q '__stack_chk_fail' <<<"$simbolos" || falta+=("protetor de pilha")
  grep -Eq '__[a-z_]+_chk@' <<<"$simbolos" || falta+=("_FORTIFY_SOURCE")
  if ((${#falta[@]})); then
    echo "$nome: falta ${falta[*]}"
    falhou=1
  else
    echo "$nome: PIE, RELRO completo, pilha não executável, protetor de pilha, fortificado"
  fi
done
exit "$falhou"
