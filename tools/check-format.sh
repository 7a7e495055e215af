#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says (clang-format
# --dry-run -Werror); names the files that are not and shows the first differences.
# Fix with: clang-format -i FILE... (a deliberate table keeps its layout between
# "// clang-format off" and "// clang-format on").
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
    echo "check-format: $format not found (./dev test installs clang-format)" >&2
    exit 1
fi
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z -- '*.cpp' '*.h')
else # a source tree without git: every C++ file outside the build folders
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find . -path './build*' -prune -o \
        \( -name '*.cpp' -o -name '*.h' \) -type f -print0)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ files found in $PWD" >&2
    exit 1
fi
report=$("$format" --dry-run -Werror "${files[@]}" 2>&1) && status=0 || status=$?
mapfile -t bad < <(printf '%s\n' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning)' | cut -d: -f1 | sort -u)
if [ ${#bad[@]} -eq 0 ] && [ "$status" -ne 0 ]; then # clang-format itself failed
    printf '%s\n' "$report" | head -n 30 >&2
    exit 1
fi
if [ ${#bad[@]} -eq 0 ]; then
    echo "check-format: ${#files[@]} files as .clang-format lays them out ($("$format" --version))"
    exit 0
fi
echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format ($("$format" --version)):" >&2
printf '  %s\n' "${bad[@]}" >&2
echo "first differences:" >&2
printf '%s\n' "$report" | head -n 30 >&2
echo "fix with: $format -i ${bad[*]:0:3}$([ ${#bad[@]} -gt 3 ] && echo ' …')" >&2
exit 1
