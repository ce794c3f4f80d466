#!/usr/bin/env bash
# Installs what is missing, builds what scripts/run.sh ships with warnings as
# errors at its optimisation level, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test under ctest, then builds the
# libFuzzer targets with clang and runs each one for a bounded time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"${root}/scripts/setup.sh"

launcher=()

if command -v ccache >/dev/null; then
	launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The optimiser finds warnings (uninitialised values, out-of-bounds accesses)
# that the -O1 sanitizer build below does not. The library, the worker and its
# runner, as scripts/run.sh builds them (RelWithDebInfo's -O2), without debug
# information to keep it cheap.
cmake -S "${root}" -B "${root}/build/release-check" -G Ninja "${launcher[@]}" \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2" -DCMAKE_CXX_FLAGS="-Werror"
cmake --build "${root}/build/release-check" -j "${jobs}" --target quorvel-worker quorvel-run-worker

cmake -S "${root}" -B "${root}/build/test" -G Ninja \
	-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DQUORVEL_SANITIZE=ON
cmake --build "${root}/build/test" -j "${jobs}"

(cd "${root}/build/test" && ctest -j "${jobs}" --output-on-failure)

"${root}/scripts/fuzz.sh"
