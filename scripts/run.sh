#!/usr/bin/env bash
# Installs what is missing, builds the worker and runs it as a controlling
# process would start it.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

"${root}/scripts/setup.sh"

cmake -S "${root}" -B "${root}/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "${root}/build/release" -j "$(nproc)" --target quorvel-worker

QUORVEL_VERSION="${QUORVEL_VERSION:-dev}" "${root}/build/release/quorvel-worker" "$@"
echo "quorvel-worker exited with status $?"
