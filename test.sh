#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# ./test.sh --tsan [ctest args]: a ThreadSanitizer build in build/tsan instead (run by hand, not in CI).
# With ctest arguments (say -L '^ui-shell$') only the programs those tests run are built: a whole TSan
# tree is several gigabytes.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts_common.sh
kv_install_packages
jobs="$(nproc)"
# Cache hits across checkouts in other folders (a CI clone reuses what a developer's build compiled).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export QT_QPA_PLATFORM=offscreen
if [ "${1:-}" = "--tsan" ]; then
  shift
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF >/dev/null
  if [ "$#" -gt 0 ]; then
    # The programs the chosen tests run (a folder's sources share one), by the names ninja builds them under.
    mapfile -t targets < <(cd build/tsan && comm -12 \
      <(ctest --show-only=json-v1 "$@" | python3 -c 'import json, os, sys
for t in json.load(sys.stdin)["tests"]:
    if t.get("command"): print(os.path.basename(t["command"][0]))' | sort -u) \
      <(ninja -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p' | sort -u))
    if [ "${#targets[@]}" -gt 0 ]; then
      cmake --build build/tsan -j "$jobs" --target "${targets[@]}"
    fi
  else
    cmake --build build/tsan -j "$jobs"
  fi
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  cd build/tsan
  exec ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
fi
# Without the benchmarks, which no test runs (run.sh's release build makes them).
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build/asan
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
