#!/usr/bin/env bash
# Makes the per-user installer from the distributed tarvex.exe (makensis, instalador.nsi) and
# signs it when the publisher's certificate is given (assina.sh, whose environment it reads); the
# uninstaller inside is signed by makensis' own hook on its way in.
# MAKENSIS names makensis when it is not the one on the path.
# Usage: instalador.sh PROGRAMA SAIDA VERSAO
set -euo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
# makensis works from the script's folder, its hook too: paths given from here are made whole.
programa=$(realpath -m "$1")
saida=$(realpath -m "$2")
versao=$3
if [ -n "${TARVEX_ASSINATURA_PFX:-}" ]; then
  TARVEX_ASSINATURA_PFX=$(realpath -m "$TARVEX_ASSINATURA_PFX")
  export TARVEX_ASSINATURA_PFX
fi
"${MAKENSIS:-makensis}" -V2 -DVERSAO="$versao" -DPROGRAMA="$programa" -DSAIDA="$saida" \
  -DICONE="$aqui/../icones/tarvex.ico" -DASSINA="$aqui/assina.sh" "$aqui/instalador.nsi"
"$aqui/assina.sh" "$saida"
