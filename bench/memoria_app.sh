#!/usr/bin/env bash
# Resident memory of the headless program (VmRSS, and the peak VmHWM, from /proc) right after
# start-up with 100,000 outages and 48 hours of ping history loaded (three days on disk), then
# each minute until it has run the given minutes (an hour for the full figure). Other counts of
# outages and hours of history show where the memory goes.
#   bench/memoria_app.sh <tarvex> <bench_app_dados> [minutes=5] [outages=100000] [hours=72]
set -euo pipefail
tarvex="$(realpath "$1")"
dados_bin="$(realpath "$2")"
minutos="${3:-5}"
quedas="${4:-100000}"
horas="${5:-72}"
# shellcheck source=bench/app_comum.sh
source "$(dirname "$0")/app_comum.sh"
app_isola "$@"
app_casa
app_dados "$quedas" "$horas"

memoria() {
  awk '/^VmRSS|^VmHWM/ { printf "%s %.1f MiB  ", $1, $2 / 1024 } END { print "" }' \
    "/proc/$app_pid/status"
}

app_inicia
app_espera
echo "after start-up: $(memoria)"
for ((m = 1; m <= minutos; m++)); do
  sleep 60
  kill -0 "$app_pid" 2>/dev/null || { echo "$0: the program ended" >&2; exit 1; }
  echo "after $m min: $(memoria)"
done
