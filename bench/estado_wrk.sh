#!/usr/bin/env bash
# "/api/estado" with 100,000 recorded outages, measured from outside the program with wrk on
# loopback: latency percentiles, one connection (the time per request) and then eight.
#   bench/estado_wrk.sh <tarvex> <bench_app_dados> [seconds=10]
set -euo pipefail
tarvex="$(realpath "$1")"
dados_bin="$(realpath "$2")"
segundos="${3:-10}"
# shellcheck source=bench/app_comum.sh
source "$(dirname "$0")/app_comum.sh"
app_isola "$@"
app_casa
app_dados 100000 72
app_inicia
app_espera

url="http://127.0.0.1:$porta/api/estado"
cabecalhos=(-H "Host: 127.0.0.1:$porta" -H "X-Token: $chave")
# One reply first, to show the request is accepted and what it carries.
codigo="$(curl -s -o "$casa/estado.json" -w '%{http_code}' "${cabecalhos[@]}" "$url")"
echo "/api/estado: status $codigo, $(stat -c %s "$casa/estado.json") bytes," \
  "$(python3 -c 'import json,sys; e=json.load(open(sys.argv[1])); print(e["total"], "outages counted,", len(e["quedas"]), "in the table")' "$casa/estado.json")"
[ "$codigo" = 200 ] || exit 1

for conexoes in 1 8; do
  echo "--- wrk: $conexoes connection(s), $segundos s"
  wrk -t "$((conexoes < 2 ? 1 : 2))" -c "$conexoes" -d "${segundos}s" --latency "${cabecalhos[@]}" "$url"
done
