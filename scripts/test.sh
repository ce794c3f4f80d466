#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test under ctest, then builds the
# libFuzzer targets with clang and runs each one for a bounded time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"${root}/scripts/setup.sh"

cmake -S "${root}" -B "${root}/build/test" -G Ninja \
	-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DQUORVEL_SANITIZE=ON
cmake --build "${root}/build/test" -j "${jobs}"

(cd "${root}/build/test" && ctest -j "${jobs}" --output-on-failure)

"${root}/scripts/fuzz.sh"
