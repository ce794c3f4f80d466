#!/usr/bin/env bash
# Installs what is missing, builds the worker and runs it as a controlling
# process would: started with its channel on descriptors 3 and 4, asked for its
# dump and resource usage, then closed. Arguments go to the worker.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

"${root}/scripts/setup.sh"

cmake -S "${root}" -B "${root}/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "${root}/build/release" -j "$(nproc)" --target quorvel-worker quorvel-run-worker

QUORVEL_VERSION="${QUORVEL_VERSION:-dev}" exec "${root}/build/release/tests/quorvel-run-worker" "$@"
