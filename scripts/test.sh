#!/usr/bin/env bash
# Builds everything in one tree and runs every test through CTest.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${OMBRIN_BUILD_DIR:-$repo/build}
cmake -S "$repo" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
