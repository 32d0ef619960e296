#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts korvesta with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts_common.sh
kv_install_packages
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target korvesta
exec build/release/app/korvesta "$@"
