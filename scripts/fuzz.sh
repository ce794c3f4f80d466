#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree and runs them from their
# committed corpora, as many at a time as there are cores. The run takes a
# bounded total of fuzzing time, FUZZ_TOTAL_SECONDS (default 120) of CPU time
# shared out among the targets (at least FUZZ_MIN_SECONDS, default 5, each), so
# that adding targets does not lengthen it. Any crash fails the run.
#
#   scripts/fuzz.sh          build, then run
#   scripts/fuzz.sh build    build only
#   scripts/fuzz.sh run      run what was built
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${root}/build/fuzz"
jobs="$(nproc)"
mode="${1:-all}"

build() {
	cmake -S "${root}" -B "${build}" -G Ninja \
		-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
		-DQUORVEL_UNITY=ON -DQUORVEL_FUZZ=ON
	cmake --build "${build}" -j "${jobs}"
}

# Runs one target; on failure prints the whole report, less the dictionary,
# and the input that failed, so that the run's output alone reproduces it.
fuzz_one() {
	local name="$1" seconds="$2"
	local corpus="${root}/fuzz/corpus/${name%Fuzzer}"
	local work="${build}/corpus/${name}"
	local log="${build}/${name}.log"

	mkdir -p "${work}" "${build}/artifacts"
	rm -f "${build}/artifacts/${name}-"*
	if ! "${build}/${name}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
		-artifact_prefix="${build}/artifacts/${name}-" -print_final_stats=1 \
		"${work}" "${corpus}" >"${log}" 2>&1; then
		echo "${name} failed:"
		grep -v '^"' "${log}" || true
		for artifact in "${build}/artifacts/${name}-"*; do
			[ -e "${artifact}" ] || continue
			echo "failing input ${artifact##*/} (base64): $(base64 -w 0 "${artifact}")"
		done
		return 1
	fi
	echo "${name}:"
	tail -n 6 "${log}"
}

run() {
	local names=() source
	for source in "${root}"/fuzz/*Fuzzer.cpp; do
		names+=("$(basename "${source}" .cpp)")
	done
	[ ${#names[@]} -gt 0 ] || return 0

	local total="${FUZZ_TOTAL_SECONDS:-120}" least="${FUZZ_MIN_SECONDS:-5}"
	local seconds=$((total / ${#names[@]}))
	[ "${seconds}" -ge "${least}" ] || seconds="${least}"
	echo "fuzzing ${#names[@]} targets for ${seconds} s each, ${jobs} at a time"

	# Each target's output is kept apart and printed when it ends, so that
	# parallel runs do not interleave.
	local failed=0 running=0 name
	for name in "${names[@]}"; do
		if [ "${running}" -ge "${jobs}" ]; then
			wait -n || failed=1
			running=$((running - 1))
		fi
		fuzz_one "${name}" "${seconds}" >"${build}/${name}.out" 2>&1 &
		running=$((running + 1))
	done
	while [ "${running}" -gt 0 ]; do
		wait -n || failed=1
		running=$((running - 1))
	done
	for name in "${names[@]}"; do
		cat "${build}/${name}.out"
	done
	return "${failed}"
}

case "${mode}" in
	build) build ;;
	run) run ;;
	all) build && run ;;
	*)
		echo "usage: $0 [build|run]" >&2
		exit 2
		;;
esac
