#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with this build's compile commands, two files at a time;
# fails on any finding. Usage: run_tidy.sh CLANG_TIDY BUILD_DIR SOURCE_DIR
set -euo pipefail
tidy=$1 build=$2 source=$3
cd "$source"
# Windows-only files are not in a Linux build's compile commands; the Unicode tables are generated.
find src -name '*.cpp' ! -name '*_windows.cpp' ! -name 'unicode_tables.cpp' \
  ! -path 'src/url/tablegen/*' -print0 |
  xargs -0 -P"$(nproc)" -n4 "$tidy" -p "$build" --quiet
