#!/usr/bin/env bash
# Formats every C++ source of the tree in place, as the lint.format test expects them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format || command -v clang-format-19 || command -v clang-format-14)
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' |
  grep -zv '^src/url/unicode_tables\.cpp$' | xargs -0 "$format" -i
