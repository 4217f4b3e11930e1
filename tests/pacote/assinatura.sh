#!/usr/bin/env bash
# The Windows build's signing step with a throwaway certificate made here: a copy of tarvex.exe
# signed with it verifies against it; without a certificate, or with a wrong password, the file
# stays as it was. An installer made with it is signed, and so is the uninstaller it installs
# (run silently under Wine, in a session of its own).
# Usage: assinatura.sh TARVEX_EXE ASSINA_SH INSTALADOR_SH WINE_SESSAO
set -euo pipefail
exe=$(realpath -m "$1")
assina=$(realpath -m "$2")
faz_instalador=$(realpath -m "$3")
sessao=$(realpath -m "$4")
if [ ! -f "$exe" ]; then
  echo "no Windows build at $exe"
  [ -n "${TARVEX_EXIGE_WINDOWS:-}" ] && exit 1
  exit 77
fi
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert.pem -days 2 \
  -subj "/CN=Tarvex teste" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
senha='s3nha de teste; com espaços'
openssl pkcs12 -export -inkey chave.pem -in cert.pem -out cert.pfx -passout "pass:$senha"
falhou=0
erro() { echo "assinatura: $*"; falhou=1; }

cp "$exe" copia.exe
saida=$(env -u TARVEX_ASSINATURA_PFX "$assina" copia.exe)
[[ "$saida" == *"sem certificado"* ]] || erro "without a certificate it did not say so: $saida"
cmp -s "$exe" copia.exe || erro "without a certificate the file changed"
if osslsigncode verify -in copia.exe >/dev/null 2>&1; then erro "an unsigned file verified"; fi

if TARVEX_ASSINATURA_PFX=cert.pfx TARVEX_ASSINATURA_SENHA=errada "$assina" copia.exe >/dev/null 2>&1; then
  erro "a wrong password signed"
fi
cmp -s "$exe" copia.exe || erro "a failed signing changed the file"

TARVEX_ASSINATURA_PFX=cert.pfx TARVEX_ASSINATURA_SENHA="$senha" "$assina" copia.exe >saida.txt
grep -q "assinado" saida.txt || erro "no word of the signing: $(cat saida.txt)"
osslsigncode verify -CAfile cert.pem -in copia.exe >verifica.txt 2>&1 ||
  erro "the signed copy does not verify: $(cat verifica.txt)"
grep -q "Tarvex teste" verifica.txt || erro "the signer is not the certificate given"

saida=$(env -u TARVEX_ASSINATURA_PFX "$faz_instalador" "$exe" sem.exe 1.0.0)
[[ "$saida" == *"desinstalar.exe fica sem assinatura"* ]] ||
  erro "without a certificate it did not say the uninstaller stays unsigned: $saida"
TARVEX_ASSINATURA_PFX=cert.pfx TARVEX_ASSINATURA_SENHA="$senha" \
  "$faz_instalador" "$exe" instalar.exe 1.0.0 >instalador.txt 2>&1 ||
  erro "the installer was not made: $(cat instalador.txt)"
osslsigncode verify -CAfile cert.pem -in instalar.exe >verifica.txt 2>&1 ||
  erro "the installer does not verify: $(cat verifica.txt)"
# What a user gets on disk: the uninstaller the installer writes, taken out of Wine's prefix.
export INSTALADOR="$d/instalar.exe" COPIA="$d/desinstalar.exe"
"$sessao" bash -c 'wine "$INSTALADOR" /S && cp "$(find "$WINEPREFIX/drive_c/users" \
  -path "*/AppData/Local/Programs/Tarvex/desinstalar.exe" | head -1)" "$COPIA"' \
  >wine.txt 2>&1 || erro "the installer did not run under Wine: $(tail -5 wine.txt)"
if [ -f desinstalar.exe ]; then
  osslsigncode verify -CAfile cert.pem -in desinstalar.exe >verifica.txt 2>&1 ||
    erro "the installed uninstaller does not verify: $(cat verifica.txt)"
  grep -q "Tarvex teste" verifica.txt || erro "the uninstaller's signer is not the certificate given"
fi
[ "$falhou" -eq 0 ] &&
  echo "assinatura: programa, instalador e desinstalador assinados e conferidos com o certificado de teste"
exit "$falhou"
