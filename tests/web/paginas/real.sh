#!/usr/bin/env bash
# The page tests against the real tarvex: lab_pagina makes the lab, starts the program and runs
# a node test (real.test.js unless named) in the lab's home. Usage: real.sh LAB ARTEFATOS [TEST]
set -euo pipefail
aqui="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -d "$aqui/node_modules/playwright-core" ]; then
  echo "playwright-core is missing: run scripts/setup" >&2
  exit 1
fi
exec "$1" "$aqui/${3:-real.test.js}" "$2"
