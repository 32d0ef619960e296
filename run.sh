#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts korvesta with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts_common.sh
kv_install_packages
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The benchmarks too: test.sh leaves them out, and this build keeps them compiling.
cmake --build build/release --target korvesta kv_benches
exec build/release/app/korvesta "$@"
