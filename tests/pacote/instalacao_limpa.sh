#!/usr/bin/env bash
# Installs the two Debian packages of a build folder (made as pacotes.sh makes them) with apt-get
# into a clean Debian 12 root, as a user would, and runs them from there as an ordinary user in
# the lab (instalacao_lab). The root debootstrap makes is kept under the build folder once it is
# complete; each run installs into a fresh copy of it, so apt-get resolves the packages' Depends
# from nothing every time (Depends only: no Recommends), with its downloads cached beside it.
# Usage: instalacao_limpa.sh BUILD_FOLDER INSTALACAO_LAB
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "instalacao_limpa: precisa de root (chroot e o laboratório)"
  exit 77
fi

# The chroot's mounts live in a mount namespace of this script's own, so none outlives it even
# when it is killed (a /dev left bound into the build folder would be emptied by rm -rf).
if [ -z "${INSTALACAO_LIMPA_MONTAGENS:-}" ]; then
  exec env INSTALACAO_LIMPA_MONTAGENS=1 unshare --mount --propagation private -- "$0" "$@"
fi

inicio=$SECONDS
construcao=$(realpath "$1")
laboratorio=$(realpath "$2")
pasta=$construcao/instalacao-limpa
base=$pasta/base
raiz=$pasta/raiz
usuario=ana
espelho=http://deb.debian.org/debian
mkdir -p "$pasta/apt-arquivos"

# Only the downloads from Debian's mirror (debootstrap, apt-get) use the machine's network.
# scripts/test runs the tests under `unshare -n`, with a loopback only: they go through the
# network namespace of the nearest ancestor that is not in this one, when there is one.
rede=()
eu=$(readlink /proc/self/ns/net)
pid=$$
while pid=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2) &&
  [ "${pid:-0}" -gt 1 ]; do
  ns=$(readlink "/proc/$pid/ns/net" 2>/dev/null) || break
  if [ "$ns" != "$eu" ]; then
    rede=(nsenter "--net=/proc/$pid/ns/net" --)
    break
  fi
done

montagens=()
desmonta() {
  local i
  for ((i = ${#montagens[@]} - 1; i >= 0; i--)); do umount -l "${montagens[i]}" || true; done
  montagens=()
}
trap desmonta EXIT
monta() {  # mount's arguments, the mount point last
  mount "$@"
  montagens+=("${*: -1}")
}
sem_montagens() {  # nothing may be mounted under a folder about to be removed
  if grep -q " $1/" /proc/self/mountinfo; then
    echo "instalacao_limpa: ainda há algo montado em $1"
    exit 1
  fi
}
ambiente=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)

rm -rf "$pasta/pacotes"
mkdir -p "$pasta/pacotes"
(cd "$pasta/pacotes" && cpack -G DEB --config "$construcao/CPackConfig.cmake" >/dev/null)

if [ ! -e "$pasta/base.completa" ]; then
  sem_montagens "$base"
  rm -rf "$base"
  echo "instalacao_limpa: debootstrap --variant=minbase bookworm $base"
  if ! "${rede[@]}" debootstrap --variant=minbase bookworm "$base" "$espelho" \
    >"$pasta/debootstrap.log" 2>&1; then
    tail -n 20 "$pasta/debootstrap.log"
    exit 1
  fi
  # A user's sources: the release, its updates and its security fixes.
  cat >"$base/etc/apt/sources.list" <<FIM
deb $espelho bookworm main
deb $espelho bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
FIM
  # No service of what apt-get installs may start in the root (invoke-rc.d asks this).
  printf '#!/bin/sh\nexit 101\n' >"$base/usr/sbin/policy-rc.d"
  chmod 755 "$base/usr/sbin/policy-rc.d"
  touch "$pasta/base.completa"
fi

sem_montagens "$raiz"
rm -rf "$raiz"
cp -a "$base" "$raiz"
mkdir -p "$raiz/tmp/pacotes"
cp "$pasta"/pacotes/*.deb "$raiz/tmp/pacotes/"
monta -t proc proc "$raiz/proc"
monta -t sysfs sysfs "$raiz/sys"
monta --rbind /dev "$raiz/dev"
monta --bind "$pasta/apt-arquivos" "$raiz/var/cache/apt/archives"

if ! "${rede[@]}" chroot "$raiz" "${ambiente[@]}" sh -c 'apt-get update -q &&
  cd /tmp/pacotes && apt-get install -y -q --no-install-recommends ./tarvex_*.deb \
  ./tarvex-relay_*.deb' >"$pasta/apt.log" 2>&1; then
  echo "instalacao_limpa: apt-get não instalou os pacotes:"
  tail -n 30 "$pasta/apt.log"
  exit 1
fi
echo "instalacao_limpa: apt-get instalou $(grep -c '^Setting up' "$pasta/apt.log") pacotes"

falhou=0
if ! chroot "$raiz" getcap /usr/bin/tarvex-ping | grep -q 'cap_net_raw=ep'; then
  echo "instalacao_limpa: o tarvex-ping instalado não tem CAP_NET_RAW"
  falhou=1
fi
# Every shared library that each program and module of the packages needs, from what apt-get
# brought (ldd without a network).
elf=()
while read -r f; do
  if [ -f "$raiz$f" ] && [ "$(head -c 4 "$raiz$f" | tr -d '\177')" = ELF ]; then elf+=("$f"); fi
done < <(chroot "$raiz" dpkg -L tarvex tarvex-relay)
if ! bibliotecas=$(unshare -n chroot "$raiz" ldd "${elf[@]}" 2>&1) ||
  grep -q 'not found' <<<"$bibliotecas"; then
  echo "instalacao_limpa: bibliotecas que nenhuma dependência trouxe:"
  grep 'not found' <<<"$bibliotecas" || echo "$bibliotecas"
  falhou=1
fi
chroot "$raiz" "${ambiente[@]}" useradd --create-home --shell /bin/bash "$usuario"
desmonta
# instalacao_lab binds its namespace's resolv.conf here: the root keeps no name server of the
# machine's.
: >"$raiz/etc/resolv.conf"

"$laboratorio" "$raiz" "$usuario" "$pasta" || falhou=1
if [ "$falhou" -eq 0 ]; then
  sem_montagens "$raiz"
  rm -rf "$raiz"
  echo "instalacao_limpa: instalados e rodando num Debian 12 limpo em $((SECONDS - inicio)) s"
else
  echo "instalacao_limpa: a raiz fica em $raiz, as saídas em $pasta"
fi
exit "$falhou"
