#!/usr/bin/env bash
# Runs the page tests with Chromium and the stand-in server alone in a network namespace: only
# loopback is up there, so nothing the browser tries can leave the machine.
set -euo pipefail
aqui="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -d "$aqui/node_modules/playwright-core" ]; then
  echo "playwright-core is missing: run scripts/setup" >&2
  exit 1
fi
exec unshare -n bash -c 'ip link set lo up && exec node --test --test-concurrency=1 "$0"/paginas.test.js' "$aqui"
