#!/usr/bin/env bash
# Checks that the C++ sources of the command, its tests, benches and fuzz
# targets are laid out as .clang-format says, and that every shell file
# passes shellcheck (.shellcheckrc); prints what differs. Status 1 when
# anything does. `scripts/check_format.sh --fix` rewrites the C++ sources.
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
command -v shellcheck > /dev/null || { echo "check_format: no shellcheck (scripts/install_deps.sh installs it)" >&2; exit 1; }
# The shell files: by name, by their first line, and the completion's
# template, which is bash without one.
mapfile -t shell_files < <(git ls-files -- '*.sh' | LC_ALL=C sort -u)
while IFS= read -r file; do
  [[ " ${shell_files[*]} " == *" $file "* ]] || ! head -n 1 "$file" | grep -qE '^#!.*(bash|sh)$' || shell_files+=("$file")
done < <(git ls-files -- debian scripts tests bench examples contrib)
shellcheck -x -f gcc "${shell_files[@]}"
shellcheck -s bash -f gcc scripts/vellamor.bash-completion.in
echo "check_format: ${#shell_files[@]} shell files and the completion pass shellcheck"
