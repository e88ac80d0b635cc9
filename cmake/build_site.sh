#!/usr/bin/env bash
# Builds the web site (web/ → web/out) and packs it into the asset table source. Run by the build when a web
# source changes. Usage: build_site.sh <web folder> <output folder>
set -euo pipefail
web="$1"
dest="$2"
here="$(cd "$(dirname "$0")" && pwd)"
cd "$web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
export NEXT_TELEMETRY_DISABLED=1
npm run build --silent
node "$here/pack_site.mjs" out "$dest"
