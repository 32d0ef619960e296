#!/usr/bin/env bash
# ./screenshots.sh SET [LOCALE]: draws every window of SET under Xvfb into build/screens/SET/*.png (checked by
# eye), with the texts of lang/LOCALE.lif into build/screens/SET-LOCALE/ when a locale other than en is named.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts_common.sh
kv_install_packages
[ $# -ge 1 ] || { echo "usage: ./screenshots.sh SET [LOCALE]" >&2; exit 2; }
set_name="$1"
locale="${2:-en}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# The sanitizer build of test.sh: the shots reuse what the tests compiled.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$(nproc)" --target kv_screens korvesta_data
out="build/screens/$set_name"
[ "$locale" = en ] || out="$out-$locale"
rm -rf "$out"
mkdir -p "$out"
export ASAN_OPTIONS="detect_leaks=0"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x1024x24" build/asan/tests/kv_screens "$set_name" "$out" "$PWD/build/asan/app/korvesta" "$locale"
