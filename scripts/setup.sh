#!/usr/bin/env bash
# Installs what is missing on Debian 12: what the worker needs to build, and
# with --all also what the tests, the benchmarks and the fuzz targets need.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
	cmake ninja-build g++ pkg-config
	libuv1-dev libssl-dev libsrtp2-dev libusrsctp-dev
	libflatbuffers-dev flatbuffers-compiler libabsl-dev
)

if [ "${1:-}" = "--all" ]; then
	packages+=(
		clang-14 libclang-rt-14-dev ccache
		libgtest-dev libgmock-dev libbenchmark-dev
		tshark ffmpeg python3-aiortc
		iproute2
	)
fi

missing=()
for package in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "${package}" 2>/dev/null | grep -q "install ok installed"; then
		missing+=("${package}")
	fi
done

if [ ${#missing[@]} -eq 0 ]; then
	exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
	sudo="sudo"
fi

# sudo drops the caller's environment, so the variable is set on its far side;
# without it a package's configuration question (tshark's) would wait for an
# answer that never comes.
apt=(${sudo} env DEBIAN_FRONTEND=noninteractive apt-get)

echo "installing: ${missing[*]}"
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
