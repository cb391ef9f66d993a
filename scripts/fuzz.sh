#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60): the plug-in against
# simulated KS drivers built from the input, and sim's machine description
# loader, both under AddressSanitizer + UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [SECONDS] [MACHINE.json ...]
#
# Machine descriptions given after SECONDS join the seeds, beside those we
# ship (sim/machines, tools/play/machines) and the hostile ones of
# fuzz/machines.
#
# The corpora grow in build/fuzz/run/corpus/<target> from one run to the next.
# A run shorter than a minute is a smoke: it starts from the seeds alone, as
# replaying a grown corpus takes longer than that, and keeps what it finds
# only in build/fuzz/run/smoke/.
# A crash, hang, leak or broken invariant ends the run with a non-zero status
# and leaves the input in build/fuzz/run/findings/; replay it with
#   QUARROW_FUZZ_TRACE=1 build/fuzz/fuzz/<target> <input>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [MACHINE.json ...]   (each target runs SECONDS, default 60)" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
work=build/fuzz/run
mkdir -p "$work"

# The driver target's check of cyclic buffers first proves itself on a model
# of a client and its hardware.
echo "== fuzz: cyclic_check_test"
if ! "$bin/cyclic_check_test" >"$work/cyclic_check_test.log" 2>&1; then
  tail -n 40 "$work/cyclic_check_test.log"
  echo "fuzz: the cyclic-buffer check failed its own test (full log: $work/cyclic_check_test.log)" >&2
  exit 1
fi
corpus="$work/corpus"
if ((seconds < 60)); then
  corpus="$work/smoke"
  rm -rf "$corpus"
fi
mkdir -p "$work/findings" "$corpus/driver_fuzzer" "$corpus/machine_json_fuzzer"

# Seeds: the machine descriptions, as they are for the loader and as a few
# scripted plays for the driver target.
rm -rf "$work/seeds"
mkdir -p "$work/seeds/driver_fuzzer" "$work/seeds/machine_json_fuzzer"
machines=(sim/machines/*.json tools/play/machines/*.json fuzz/machines/*.json "$@")
for i in "${!machines[@]}"; do
  cp "${machines[$i]}" "$work/seeds/machine_json_fuzzer/$i-$(basename "${machines[$i]}")"
done
"$bin/make_seeds" "$work/seeds/driver_fuzzer" "${machines[@]}"

status=0
for target in driver_fuzzer machine_json_fuzzer; do
  echo "== fuzz: $target for $seconds s"
  log="$work/$target.log"
  # New inputs go to the first folder; the seeds are only read.
  if "$bin/$target" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/findings/$target-" \
      "$corpus/$target" "$work/seeds/$target" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  else
    status=1
    tail -n 80 "$log"
    echo "fuzz: $target found a fault; the input is in $work/findings/ (full log: $log)" >&2
  fi
done
exit $status
