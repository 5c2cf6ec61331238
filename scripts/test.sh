#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. the layering and formatting checks (scripts/check-arrows.sh, scripts/check-format.sh),
#   1. the libFuzzer targets side by side for a short time (clang, AddressSanitizer + UBSan),
#   2. the optimised build with warnings as errors (-O2 warns where -O0 does not), benchmarks included,
#   3. the Qt-free threaded tests under ThreadSanitizer,
#   4. every test under AddressSanitizer + UndefinedBehaviorSanitizer (CTest's summary comes last).
# FUZZ_SECONDS sets the time per fuzz target (default 30; 0 skips fuzzing).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"

qv_install_packages

qv_say "layering: the dependencies that must never exist"
bash scripts/check-arrows.sh
qv_say "formatting: clang-format's layout"
bash scripts/check-format.sh

if [ "${FUZZ_SECONDS:-30}" != 0 ]; then
    qv_say "fuzzing (${FUZZ_SECONDS:-30} s per target)"
    qv_build fuzz
    bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

qv_say "optimised build, warnings as errors"
qv_build default

qv_say "ThreadSanitizer build and threaded tests"
qv_build tsan
ctest --preset tsan --parallel "$(qv_jobs)"

qv_say "AddressSanitizer + UBSan build and every test"
qv_build asan
ctest --preset asan --parallel "$(qv_jobs)"
