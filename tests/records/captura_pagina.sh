#!/usr/bin/env bash
# Writes a sample page (the report, the monthly statement) and, where Chromium is installed,
# screenshots it in the light and the dark palette into the artefacts folder, so a person can
# look at what users see. Usage: captura_pagina.sh NAME WRITER ARTEFACTS
set -euo pipefail
nome=$1
captura=$2
artefatos=${TARVEX_ARTEFATOS:-$3}
mkdir -p "$artefatos"
dados=$(mktemp -d)
trap 'rm -rf "$dados"' EXIT

pagina=$("$captura" "$dados")
[ -s "$pagina" ] || { echo "no $nome written"; exit 1; }
cp "$pagina" "$artefatos/$nome.html"

command -v chromium >/dev/null || { echo "chromium not installed: no screenshot"; exit 0; }
# The browser gets a network namespace of its own: the page needs nothing from outside.
if [ "$(id -u)" -eq 0 ]; then isola=(unshare -n); sandbox=(--no-sandbox); else isola=(unshare -rn); sandbox=(); fi
for modo in claro escuro; do
  extra=()
  [ "$modo" = escuro ] && extra=(--force-dark-mode)
  perfil="$dados/perfil-$modo"
  png="$artefatos/$nome-$modo.png"
  rm -f "$png"
  timeout 60 "${isola[@]}" chromium --headless --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run "${sandbox[@]}" \
    --user-data-dir="$perfil" --window-size=1200,3600 "${extra[@]}" \
    --screenshot="$png" "file://$pagina" >/dev/null 2>&1 || true
  [ -s "$png" ] || { echo "no screenshot taken ($modo)"; exit 1; }
  echo "screenshot: $png"
done
