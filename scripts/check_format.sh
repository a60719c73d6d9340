#!/usr/bin/env bash
# Checks that the C++ sources of the command, its tests, benches and fuzz
# targets are laid out as .clang-format says; prints what differs. Status 1
# when anything does. `scripts/check_format.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format > /dev/null || { echo "check_format: no clang-format (scripts/install_deps.sh installs it)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "check_format: ${#files[@]} files as .clang-format says"
fi
