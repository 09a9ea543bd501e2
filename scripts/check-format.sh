#!/usr/bin/env bash
# Fails when a C++ source is not formatted with the repository's .clang-format, or when the
# linters find anything in a shell file (shellcheck) or a Python file (flake8, settings in
# .flake8). Any other file counts by its #! line.
set -euo pipefail
cd "$(dirname "$0")/.."

# The files of the tree, as git lists them. Git refuses to read another user's repository (its
# configuration could make git run that user's commands), so a tree that is not ours, such as a
# clone in a user's home checked by root, is listed by git running as its owner.
tree_files() {
  local owner
  owner=$(stat -c %u .)
  if [[ "$owner" == "$(id -u)" ]]; then
    git ls-files -co --exclude-standard "$@"
  else
    setpriv --reuid "$owner" --regid "$(stat -c %g .)" --clear-groups -- \
      env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent git ls-files -co --exclude-standard "$@"
  fi
}

tree_files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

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
done < <(tree_files)

shellcheck "${shell[@]}"
flake8 "${python[@]}"
