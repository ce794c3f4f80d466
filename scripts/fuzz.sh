#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree and runs each one for a
# bounded time, starting from its committed corpus. Any crash fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
build="${root}/build/fuzz"

cmake -S "${root}" -B "${build}" -G Ninja \
	-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DQUORVEL_FUZZ=ON
cmake --build "${build}" -j "$(nproc)"

shopt -s nullglob
for source in "${root}"/fuzz/*Fuzzer.cpp; do
	name="$(basename "${source}" .cpp)"
	corpus="${root}/fuzz/corpus/${name%Fuzzer}"
	work="${build}/corpus/${name}"
	mkdir -p "${work}" "${build}/artifacts"
	log="${build}/${name}.log"
	rm -f "${build}/artifacts/${name}-"*
	echo "fuzzing ${name} for ${seconds} s"
	if ! "${build}/${name}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
		-artifact_prefix="${build}/artifacts/${name}-" -print_final_stats=1 \
		"${work}" "${corpus}" >"${log}" 2>&1; then
		# The whole report, less the dictionary, and the input that failed, so
		# that the run's output alone is enough to reproduce it.
		grep -v '^"' "${log}" || true
		for artifact in "${build}/artifacts/${name}-"*; do
			echo "failing input ${artifact##*/} (base64): $(base64 -w 0 "${artifact}")"
		done
		exit 1
	fi
	tail -n 6 "${log}"
done
