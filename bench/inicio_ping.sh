#!/usr/bin/env bash
# Start-up to the first "/ping" answer with 100,000 outages and three days of ping history:
# each run starts from a fresh copy of the same data folder; prints every run, the median and
# the worst.
#   bench/inicio_ping.sh <tarvex> <bench_app_dados> [runs=10]
set -euo pipefail
tarvex="$(realpath "$1")"
dados_bin="$(realpath "$2")"
vezes="${3:-10}"
aqui="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/app_comum.sh
source "$aqui/app_comum.sh"
app_isola "$@"
app_casa
app_dados 100000 72
cp -a "$(app_pasta)" "$casa/modelo"
python="$(python3 -c 'import sys; print(sys.executable)')"

tempos=()
for ((i = 1; i <= vezes; i++)); do
  rm -rf "$(app_pasta)" "$casa/run"/* && cp -a "$casa/modelo" "$(app_pasta)"
  t="$(env -i HOME="$casa" XDG_CONFIG_HOME="$casa/.config" XDG_DATA_HOME="$casa/.local/share" \
    XDG_RUNTIME_DIR="$casa/run" PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=America/Sao_Paulo \
    TARVEX_ALVOS=10.255.0.1,10.255.0.2,10.255.0.3 TARVEX_SERVIDOR=ws://127.0.0.1:9 \
    TARVEX_ATUALIZAR=http://127.0.0.1:9/ "$python" "$aqui/inicio_ping.py" \
    "$(app_pasta)" "$casa/saida.txt" "$tarvex" --login)"
  echo "run $i: $t ms"
  tempos+=("$t")
done
printf '%s\n' "${tempos[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "start-up to the first /ping, %d runs: median %.1f ms, worst %.1f ms\n", NR, m, v[NR] }'
