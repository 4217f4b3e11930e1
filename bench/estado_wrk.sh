#!/usr/bin/env bash
# "/api/estado" with 100,000 recorded outages, measured from outside the program with wrk on
# loopback: latency percentiles, one connection (the time per request) and then eight; then nginx
# serving the same reply as a static file under the same load, and the ratios.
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

# nginx beside it, in the same namespace: the same bytes as a static file, a worker per core.
www="$(mktemp -d /tmp/tarvex-bench-www.XXXXXX)"
chmod 755 "$www"
cp "$casa/estado.json" "$www/estado.json"
chmod 644 "$www/estado.json"
porta_nginx=18080
cat >"$casa/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $casa/nginx.pid;
error_log stderr;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $casa/nginx-tmp;
  server { listen 127.0.0.1:$porta_nginx; root $www; }
}
CONF
nginx -c "$casa/nginx.conf" -e stderr 2>"$casa/nginx.txt" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; rm -rf "$www"; app_para; rm -rf "$casa"' EXIT
for ((i = 0; i < 100; i++)); do
  curl -s -o /dev/null "http://127.0.0.1:$porta_nginx/estado.json" && break
  sleep 0.05
done

taxa() { awk '/^Requests\/sec:/ { print $2 }'; }
declare -A r
for conexoes in 1 8; do
  echo "--- tarvex, wrk: $conexoes connection(s), $segundos s"
  saida="$(wrk -t "$((conexoes < 2 ? 1 : 2))" -c "$conexoes" -d "${segundos}s" --latency \
    "${cabecalhos[@]}" "$url")"
  echo "$saida"
  r[tarvex$conexoes]="$(taxa <<<"$saida")"
  echo "--- nginx, the same file: $conexoes connection(s), $segundos s"
  saida="$(wrk -t "$((conexoes < 2 ? 1 : 2))" -c "$conexoes" -d "${segundos}s" --latency \
    "http://127.0.0.1:$porta_nginx/estado.json")"
  echo "$saida"
  r[nginx$conexoes]="$(taxa <<<"$saida")"
done
echo "--- requests per second"
printf '%-14s %12s %12s %8s\n' conexões tarvex nginx razão
for conexoes in 1 8; do
  printf '%-14s %12s %12s %8s\n' "$conexoes" "${r[tarvex$conexoes]}" "${r[nginx$conexoes]}" \
    "$(awk -v a="${r[tarvex$conexoes]}" -v b="${r[nginx$conexoes]}" 'BEGIN { printf "%.3f", a / b }')"
done
echo "8 connections / 1 connection (tarvex): $(awk -v a="${r[tarvex8]}" -v b="${r[tarvex1]}" 'BEGIN { printf "%.2f", a / b }')"
echo "tarvex memory with these outages loaded: $(awk '/^VmRSS|^VmHWM/ { printf "%s %.1f MiB  ", $1, $2 / 1024 }' "/proc/$app_pid/status")"
