#!/usr/bin/env bash
# Signs a Windows executable in place (Authenticode, SHA-256) with the publisher's certificate:
# TARVEX_ASSINATURA_PFX names a PKCS#12 file, TARVEX_ASSINATURA_SENHA holds its password, and
# TARVEX_ASSINATURA_CARIMBO, when set, is the time-stamping service's address. Without a
# certificate the file stays unsigned, and this says so. NAME, when given, is how the messages
# call the file (makensis hands the uninstaller over under a temporary name).
# Usage: assina.sh FILE [NAME]
set -euo pipefail
arquivo=$1
nome=${2:-$(basename "$arquivo")}
if [ -z "${TARVEX_ASSINATURA_PFX:-}" ]; then
  echo "assinatura: sem certificado (TARVEX_ASSINATURA_PFX): $nome fica sem assinatura"
  exit 0
fi
[ -r "$TARVEX_ASSINATURA_PFX" ] || { echo "assinatura: não consigo ler $TARVEX_ASSINATURA_PFX" >&2; exit 1; }

# The password goes through a file only this user reads, never on a command line.
privado=$(mktemp -d)
trap 'rm -rf "$privado"' EXIT
chmod 700 "$privado"
printf '%s' "${TARVEX_ASSINATURA_SENHA:-}" >"$privado/senha"
carimbo=()
[ -n "${TARVEX_ASSINATURA_CARIMBO:-}" ] && carimbo=(-ts "$TARVEX_ASSINATURA_CARIMBO")
osslsigncode sign -pkcs12 "$TARVEX_ASSINATURA_PFX" -readpass "$privado/senha" -h sha256 \
  -n Tarvex "${carimbo[@]}" -in "$arquivo" -out "$privado/assinado" >/dev/null
mv -f "$privado/assinado" "$arquivo"
echo "assinatura: $nome assinado"
