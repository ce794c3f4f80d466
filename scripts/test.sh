#!/usr/bin/env bash
# Installs everything the tests need, builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer, runs every test under ctest (the tests that
# drive an outside peer last, one at a time), builds what scripts/run.sh ships
# with warnings as errors at its optimisation level, then builds the libFuzzer
# targets with clang and runs them for a bounded total time. Each phase prints
# its time when it ends, and the run closes with all of them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
build="${root}/build/test"

# A test whose outside tool is missing fails here instead of skipping.
export QUORVEL_REQUIRE_TOOLS=1
# ccache (when installed) finds the same sources under another checkout folder.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-${root}}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

timings=()
started="${SECONDS}"
clock="$(mktemp)"
trap 'rm -f "${clock}"' EXIT

# Sets cpu_used to the CPU seconds (user + system) used so far by the commands
# this script ran: unlike the wall time, it does not depend on what else the
# machine runs. (`times` runs in this shell: a subshell would count only its own.)
cpu_used=0
count_cpu() {
	times >"${clock}"
	cpu_used="$(awk 'NR == 2 {
		split($1, u, /[ms]/); split($2, s, /[ms]/)
		printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2]
	}' "${clock}")"
}

minutes() {
	printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

# phase NAME COMMAND...: runs one phase and prints its time when it ends.
phase() {
	local name="$1" start="${SECONDS}" cpu
	count_cpu
	cpu="${cpu_used}"
	shift
	echo "== ${name}"
	"$@"
	count_cpu
	local took=$((SECONDS - start)) used=$((cpu_used - cpu))
	local line
	line="$(printf '%-18s %6s wall %6s CPU' "${name}" "$(minutes "${took}")" "$(minutes "${used}")")"
	timings+=("${line}")
	echo "== ${line}"
}

setup() {
	"${root}/scripts/setup.sh" --all
}

# Sources compiled in batches, and line tables only in the debug information
# (what the sanitizers' reports print): each takes a fifth or more off the
# build from scratch.
build_sanitized() {
	cmake -S "${root}" -B "${build}" -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
		-DQUORVEL_SANITIZE=ON -DQUORVEL_UNITY=ON -DQUORVEL_REQUIRE_TESTS=ON
	cmake --build "${build}" -j "${jobs}"
}

# The optimiser finds warnings (uninitialised values, out-of-bounds accesses)
# that the -O1 sanitizer build does not. The library, the worker and its
# runner, as scripts/run.sh builds them (RelWithDebInfo's -O2, in batches),
# without debug information to keep it cheap.
build_release_check() {
	cmake -S "${root}" -B "${root}/build/release-check" -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2" -DCMAKE_CXX_FLAGS="-Werror" \
		-DQUORVEL_UNITY=ON
	cmake --build "${root}/build/release-check" -j "${jobs}" --target quorvel-worker quorvel-run-worker
}

run_tests() {
	ctest --test-dir "${build}" -j "${jobs}" --output-on-failure --label-exclude realpeer
}

# The tests that drive an outside peer or tool: one at a time, so that they do
# not compete for the network or the cores, each within its own timeout.
run_real_peer_tests() {
	local listed
	listed="$(ctest --test-dir "${build}" -N --label-regex realpeer)"
	if ! grep -q "Test *#" <<<"${listed}"; then
		echo "no real-peer tests"
		return 0
	fi
	ctest --test-dir "${build}" -j 1 --output-on-failure --label-regex realpeer
}

phase "setup" setup
phase "sanitizer build" build_sanitized
phase "tests" run_tests
phase "real-peer tests" run_real_peer_tests
phase "release -Werror" build_release_check
phase "fuzz build" "${root}/scripts/fuzz.sh" build
phase "fuzzing" "${root}/scripts/fuzz.sh" run

echo "== phase times (minutes:seconds)"
printf '   %s\n' "${timings[@]}"
count_cpu
printf '   %-18s %6s wall %6s CPU\n' "total" "$(minutes $((SECONDS - started)))" "$(minutes "${cpu_used}")"
