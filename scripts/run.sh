#!/usr/bin/env bash
# Installs what the worker needs, builds it and the example controlling
# process (examples/RunWorker.cpp), and runs that: it starts the worker with
# its channel on descriptors 3 and 4, asks for its dump and resource usage,
# then closes it. Installation and build output go to a log file; what the
# worker did goes to the terminal. Arguments go to the worker.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${root}/build/release"
mkdir -p "${build}"
log="${build}/run.log"
: >"${log}"

echo "installing what is missing and building (output in ${log})"
if ! {
	"${root}/scripts/setup.sh" &&
		cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_UNITY=ON &&
		cmake --build "${build}" -j "$(nproc)" --target quorvel-worker quorvel-run-worker
} >>"${log}" 2>&1; then
	tail -n 30 "${log}"
	echo "failed; the whole output is in ${log}"
	exit 1
fi

QUORVEL_VERSION="${QUORVEL_VERSION:-dev}" exec "${build}/examples/quorvel-run-worker" "$@"
