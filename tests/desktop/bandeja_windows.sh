#!/bin/sh
# bandeja_windows.sh PROGRAMA.exe ARTEFATOS: the Windows tray test on a display of its own (Xvfb
# and openbox), with a fake xdg-open that writes down what the shell opened. Wine's desktop
# process picks its display once, when the prefix's wineserver starts it: the run's shared Wine
# session has none, so this test brings up a prefix and wineserver of its own on this display.
set -eu
programa=$1
artefatos=$2
aqui=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artefatos"
tmp=$(mktemp -d /tmp/tarvex-bandeja-XXXXXX)
xvfb=
wm=
servo=
fim() {
  [ -n "$servo" ] && kill "$servo" 2>/dev/null || true
  [ -s "$tmp/pedidos.log" ] && sed 's/^/pedidos: /' "$tmp/pedidos.log" >&2
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap fim EXIT

mkfifo "$tmp/tela"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/tela" 2>"$tmp/xvfb.log" &
xvfb=$!
read -r numero <"$tmp/tela"
export DISPLAY=":$numero"
openbox >"$tmp/openbox.log" 2>&1 &
wm=$!

# What the program asks of this side (screenshots, real mouse clicks): a Windows program cannot
# wait for a Linux one under Wine, so it leaves a script here and waits for it to go.
mkdir "$tmp/pedidos"
(
  while :; do
    for f in "$tmp"/pedidos/*.sh; do
      [ -e "$f" ] || continue
      sh "$f" >>"$tmp/pedidos.log" 2>&1 || true
      rm -f "$f"
    done
    sleep 0.1
  done
) &
servo=$!

mkdir "$tmp/bin"
cat >"$tmp/bin/xdg-open" <<'FIM'
#!/bin/sh
printf '%s\n' "$@" >>"$TARVEX_XDG_REGISTRO"
FIM
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH" TARVEX_XDG_REGISTRO="$tmp/abertos" TARVEX_ARTEFATOS="$artefatos"
export TARVEX_PEDIDOS="$tmp/pedidos"

export HOME="$tmp/casa" WINEPREFIX="$tmp/casa/prefixo" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" XDG_CONFIG_HOME="$tmp/casa/.config"
export XDG_DATA_HOME="$tmp/casa/.local/share" XDG_CACHE_HOME="$tmp/casa/.cache"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# Windows gives web pages to the default browser; a fresh prefix without Wine's own HTML engine
# has no such association (and Wine reads classes from the machine's key only), so the page is
# handed to winebrowser, and so to xdg-open, here.
wine reg add 'HKLM\Software\Classes\.html' /ve /d htmlfile /f >/dev/null 2>&1
"$aqui/../../scripts/wine-executa" "$programa"
