#!/usr/bin/env bash
# Builds the two Debian packages from a build folder into a folder of its own and reads them:
# the files each must carry, the dependencies they declare, the helper's capability at install
# time, and the relay's systemd unit as systemd-analyze reads it in the unpacked tree.
# Usage: pacotes.sh BUILD_FOLDER
set -euo pipefail
construcao=$1
aqui=$(mktemp -d)
trap 'rm -rf "$aqui"' EXIT
(cd "$aqui" && cpack -G DEB --config "$construcao/CPackConfig.cmake" >/dev/null)

falhou=0
confere() {  # package, what, condition
  if ! eval "$3"; then
    echo "$1: $2"
    falhou=1
  fi
}

tarvex=$(ls "$aqui"/tarvex_*.deb)
relay=$(ls "$aqui"/tarvex-relay_*.deb)
arquivos=$(dpkg-deb -c "$tarvex" | awk '{print $6}')
controle=$(dpkg-deb -f "$tarvex" Depends)
for f in ./usr/bin/tarvex ./usr/bin/tarvex-ping ./usr/share/applications/tarvex.desktop \
  ./usr/share/icons/hicolor/scalable/apps/tarvex.svg ./usr/share/man/man1/tarvex.1 \
  ./usr/share/doc/tarvex/copyright ./usr/lib/tarvex/tarvex-desktop.so; do
  confere tarvex "falta $f" "grep -qx '$f' <<<\"\$arquivos\""
done
for n in 16 24 32 48 64 128 256; do
  confere tarvex "falta o ícone de $n" \
    "grep -qx './usr/share/icons/hicolor/${n}x${n}/apps/tarvex.png' <<<\"\$arquivos\""
done
for d in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libnotify4 libgstreamer1.0-0 \
  libc-ares2 libcurl4 libssl3 libcap2-bin gstreamer1.0-plugins-good; do
  confere tarvex "não depende de $d" "grep -q '$d' <<<\"\$controle\""
done
dpkg-deb -e "$tarvex" "$aqui/controle-tarvex"
confere tarvex "o postinst não dá CAP_NET_RAW ao tarvex-ping" \
  "grep -q 'setcap cap_net_raw+ep /usr/bin/tarvex-ping' '$aqui/controle-tarvex/postinst'"

arquivos=$(dpkg-deb -c "$relay" | awk '{print $6}')
for f in ./usr/bin/tarvex-relay ./usr/lib/systemd/system/tarvex-relay.service \
  ./usr/share/doc/tarvex-relay/examples/nginx.conf ./usr/share/man/man1/tarvex-relay.1; do
  confere tarvex-relay "falta $f" "grep -qx '$f' <<<\"\$arquivos\""
done
confere tarvex-relay "não depende de libssl3" "dpkg-deb -f '$relay' Depends | grep -q libssl3"
confere tarvex-relay "o programa dos computadores foi junto" \
  "! grep -q './usr/bin/tarvex\$' <<<\"\$arquivos\""

# The unit as systemd reads it, against the unpacked package (its program must be there).
dpkg-deb -x "$relay" "$aqui/raiz"
if command -v systemd-analyze >/dev/null 2>&1; then
  unidade="$aqui/raiz/usr/lib/systemd/system/tarvex-relay.service"
  sed "s|ExecStart=/usr/bin/tarvex-relay|ExecStart=$aqui/raiz/usr/bin/tarvex-relay|" \
    "$unidade" >"$aqui/tarvex-relay.service"
  if ! saida=$(systemd-analyze verify "$aqui/tarvex-relay.service" 2>&1) || [ -n "$saida" ]; then
    echo "tarvex-relay: systemd-analyze verify: $saida"
    falhou=1
  fi
fi
[ "$falhou" -eq 0 ] && echo "pacotes: $(basename "$tarvex") e $(basename "$relay") conferem"
exit "$falhou"
