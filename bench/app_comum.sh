# shellcheck shell=bash disable=SC2034,SC2154  # variables shared with the sourcing script
# Shared by the program benchmarks (sourced): the network namespace, the user's home with its
# data folder, starting the program and waiting for its first "/ping".
# The caller sets: tarvex (the program), dados_bin (bench_app_dados).

# Every run happens in a network namespace of its own with only a loopback: the program must
# never reach a real network from here.
app_isola() {
  if [ -z "${TARVEX_BENCH_ISOLADO:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "$0: precisa de root (unshare -n)" >&2; exit 1; }
    exec unshare -n env TARVEX_BENCH_ISOLADO=1 "$0" "$@"
  fi
  ip link set lo up
  local outras
  outras="$(ip -o link show | awk -F': ' '$2 != "lo"' | wc -l)"
  [ "$outras" -eq 0 ] || { echo "$0: há interfaces além do loopback; parei" >&2; exit 1; }
}

# A home with HOME and the XDG folders; the program's data folder is $casa/.local/share/Tarvex.
app_casa() {
  casa="$(mktemp -d /tmp/tarvex-bench-app.XXXXXX)"
  mkdir -p "$casa/run" && chmod 700 "$casa/run"
  trap 'app_para; rm -rf "$casa"' EXIT
}

app_pasta() { echo "$casa/.local/share/Tarvex"; }

# app_dados <outages> <hours of ping history>
app_dados() {
  TZ=America/Sao_Paulo "$dados_bin" "$(app_pasta)" "$1" "$2"
}

# Starts the program in the background (pid in $app_pid) as an autostart would (no window).
app_inicia() {
  env -i HOME="$casa" XDG_CONFIG_HOME="$casa/.config" XDG_DATA_HOME="$casa/.local/share" \
    XDG_RUNTIME_DIR="$casa/run" PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=America/Sao_Paulo \
    TARVEX_ALVOS=10.255.0.1,10.255.0.2,10.255.0.3 TARVEX_SERVIDOR=ws://127.0.0.1:9 \
    TARVEX_ATUALIZAR=http://127.0.0.1:9/ "$tarvex" --login >"$casa/saida.txt" 2>&1 &
  app_pid=$!
}

# Waits (at most 30 s) for "/ping" to answer; sets $porta and $chave.
app_espera() {
  local i
  for ((i = 0; i < 3000; i++)); do
    if [ -s "$(app_pasta)/porta.txt" ]; then
      porta="$(cat "$(app_pasta)/porta.txt")"
      if [ "$(curl -s -m 1 "http://127.0.0.1:$porta/ping" 2>/dev/null)" = tarvex ]; then
        chave="$(cat "$(app_pasta)/chave.txt")"
        return 0
      fi
    fi
    sleep 0.01
  done
  echo "$0: o programa não respondeu; saída:" >&2
  cat "$casa/saida.txt" >&2
  return 1
}

# Ends the program with SIGTERM and waits for it.
app_para() {
  if [ -n "${app_pid:-}" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
  fi
}
