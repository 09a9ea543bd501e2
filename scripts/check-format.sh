#!/usr/bin/env bash
# Fails when a C++ source is not formatted with the repository's .clang-format, or when the
# linters find anything in a shell file (shellcheck) or a Python file (flake8, settings in
# .flake8). Any other file counts by its #! line.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

shell=() python=()
while IFS= read -r file; do
  [[ -f "$file" ]] || continue
  case "${file##*/}" in
    *.sh) shell+=("$file") ;;
    *.py) python+=("$file") ;;
    *)
      read -r first <"$file" || true
      case "$first" in
        '#!'*python*) python+=("$file") ;;
        '#!'*sh | '#!'*'sh '*) shell+=("$file") ;;
      esac
      ;;
  esac
done < <(git ls-files -co --exclude-standard)

shellcheck "${shell[@]}"
flake8 "${python[@]}"
