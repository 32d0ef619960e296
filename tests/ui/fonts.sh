#!/usr/bin/env bash
# tests/ui/fonts.sh [SETUP...] [-- ctest args]: runs the window tests (ctest -L ui by default) of the
# sanitizer build once per font set-up, so a figure taken from a design font instead of the widget's
# metrics shows up. Set-ups (all by default):
#   dejavumono  DejaVu Sans Mono as the fixed font (fontconfig maps monospace to it)
#   nimbus      Nimbus Sans as the window font, Nimbus Mono PS as the fixed font (fonts-urw-base35)
#   small       QT_FONT_DPI=72: a 9 px font
#   large       QT_FONT_DPI=144 without scaling: an 18 px font
# A set-up whose fonts are not installed is skipped with its reason. Build first (./test.sh or
# cmake --build build/asan); the fixed font is what QFontDatabase::FixedFont answers.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KV_BUILD:-$root/build/asan}"
setups=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do setups+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#setups[@]} -gt 0 ] || setups=(dejavumono nimbus small large)
[ $# -gt 0 ] || set -- -L ui
[ -d "$build" ] || { echo "no build in $build" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A fontconfig file that reads the system's and then puts the named families first for sans-serif
# (when $2 is not empty) and monospace.
fontconfig_file() {
  local file="$work/$1.conf" sans="$2" mono="$3"
  {
    echo '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
    echo '<include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
    for pair in "sans-serif:$sans" "monospace:$mono"; do
      local generic="${pair%%:*}" family="${pair#*:}"
      [ -n "$family" ] || continue
      echo "<match target=\"pattern\"><test qual=\"any\" name=\"family\"><string>$generic</string></test>"
      echo "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>$family</string></edit></match>"
    done
    echo '</fontconfig>'
  } >"$file"
  echo "$file"
}

have_family() { fc-list : family | grep -qx "$1"; }

failed=()
for setup in "${setups[@]}"; do
  env=(QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  case "$setup" in
    dejavumono)
      have_family "DejaVu Sans Mono" || { echo "== $setup: skipped, DejaVu Sans Mono is not installed"; continue; }
      env+=(FONTCONFIG_FILE="$(fontconfig_file "$setup" "" "DejaVu Sans Mono")") ;;
    nimbus)
      { have_family "Nimbus Sans" && have_family "Nimbus Mono PS"; } ||
        { echo "== $setup: skipped, Nimbus Sans and Nimbus Mono PS (fonts-urw-base35) are not installed"; continue; }
      env+=(FONTCONFIG_FILE="$(fontconfig_file "$setup" "Nimbus Sans" "Nimbus Mono PS")") ;;
    small) env+=(QT_FONT_DPI=72) ;;
    # Above 96 dpi alone Qt would also scale the whole window; only the font is meant to grow.
    large) env+=(QT_FONT_DPI=144 QT_ENABLE_HIGHDPI_SCALING=0) ;;
    *) echo "unknown set-up $setup" >&2; exit 2 ;;
  esac
  echo "== $setup"
  if ! (cd "$build" && env "${env[@]}" ctest --output-on-failure --no-tests=error -j3 --timeout 600 "$@"); then
    failed+=("$setup")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "failed with: ${failed[*]}"; exit 1; }
echo "all set-ups passed"
