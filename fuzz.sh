#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz and runs them in parallel, SECONDS each (default 60), on corpora that grow across runs.
#   ./fuzz.sh [SECONDS] [TARGET...]      e.g.  ./fuzz.sh 600   or   ./fuzz.sh 30 gpt mbr
# KV_FUZZ_PARALLEL caps the targets run at once (default: one per core); KV_FUZZ_BUILD_JOBS the
# compile jobs (default 3). Crash, leak, time-out and out-of-memory inputs land in
# build/fuzz/artifacts/<target>/, each target's log in build/fuzz/logs/<target>.log. A target's
# dictionary of tokens, when there is one, is fuzz/dicts/<target>.dict; its own libFuzzer options, when
# it has any, are the lines of fuzz/options/<target>.options (# starts a comment), e.g. -max_len=16384.
set -uo pipefail
cd "$(dirname "$0")"
root="$(pwd)"

seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
parallel="${KV_FUZZ_PARALLEL:-$(nproc)}"
build_jobs="${KV_FUZZ_BUILD_JOBS:-3}"
out="$root/build/fuzz"

# ---- clang and its libFuzzer runtime, from Debian's packages when missing ----
have_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local rc=$?
  rm -rf "$probe"
  return $rc
}
if ! have_libfuzzer; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing clang and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang || exit 1
  if ! have_libfuzzer; then
    major="$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "libclang-rt-${major}-dev" || exit 1
  fi
  have_libfuzzer || { echo "clang cannot link libFuzzer binaries"; exit 1; }
fi

# ---- build ----
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON >/dev/null || exit 1

all_targets=()
for src in fuzz/*_fuzz.cpp; do
  name="$(basename "$src" _fuzz.cpp)"
  all_targets+=("$name")
done
targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do
    t="${t#fuzz_}"
    if [ ! -f "fuzz/${t}_fuzz.cpp" ]; then
      echo "no fuzz target '$t' (known: ${all_targets[*]})"
      exit 1
    fi
    targets+=("$t")
  done
else
  targets=("${all_targets[@]}")
fi
build_list=()
for t in "${targets[@]}"; do build_list+=("fuzz_$t"); done
echo "Building ${#build_list[@]} fuzz targets in $out"
if ! cmake --build "$out" -j "$build_jobs" --target "${build_list[@]}" >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  echo "build failed, see $out/build.log"
  exit 1
fi
echo "Running ${#targets[@]} targets for ${seconds} s each, ${parallel} at a time"

# ---- run ----
mkdir -p "$out/logs" "$out/corpus" "$out/artifacts"
# Fixtures taken at run time: the shipped settings and language files as they are now.
rm -rf "$out/fixtures"
mkdir -p "$out/fixtures"/{ini,settings,lang}
cp data/*.ini "$out/fixtures/ini/" 2>/dev/null
cp data/*.ini "$out/fixtures/settings/" 2>/dev/null
cp lang/*.lif "$out/fixtures/lang/" 2>/dev/null
run_target() {
  local t="$1"
  local corpus="$out/corpus/$t" artifacts="$out/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  local dirs=("$corpus")
  [ -d "$root/fuzz/seeds/$t" ] && dirs+=("$root/fuzz/seeds/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  [ -d "$out/fixtures/$t" ] && dirs+=("$out/fixtures/$t")
  local dict=() options=()
  [ -f "$root/fuzz/dicts/$t.dict" ] && dict=(-dict="$root/fuzz/dicts/$t.dict")
  [ -f "$root/fuzz/options/$t.options" ] && mapfile -t options < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$root/fuzz/options/$t.options")
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${dict[@]}" "${options[@]}" "${dirs[@]}" >"$out/logs/$t.log" 2>&1
  echo $? >"$out/logs/$t.rc"
}

# Artefacts from earlier runs are kept; this run's are those newer than its stamp.
stamp="$out/logs/.run-stamp"
touch "$stamp"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  rm -f "$out/logs/$t.rc"
  run_target "$t" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  rc="$(cat "$out/logs/$t.rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')"
  found="$(find "$out/artifacts/$t" -type f -newer "$stamp" | wc -l)"
  if [ "$rc" = "0" ] && [ "$found" -eq 0 ]; then
    result="ok"
    passed=$((passed + 1))
  else
    result="FAILED (exit $rc, see $log)"
    failed=$((failed + 1))
  fi
  printf '%-12s executions %-10s exec/s %-7s coverage %-6s crashes %-3s %s\n' \
    "$t" "${execs:-0}" "${rate:-0}" "${cov:-0}" "$found" "$result"
  find "$out/artifacts/$t" -type f -newer "$stamp" -printf '             %p\n'
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
