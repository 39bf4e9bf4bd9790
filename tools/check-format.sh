#!/bin/sh
# Checks that every C++ source in the repository is formatted as
# .clang-format says (clang-format from Debian's packages, installed when
# missing). With --fix it formats them instead.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    EXTRA_PACKAGES=clang-format SETUP_INSTALL_ONLY=1 tools/setup.sh
fi
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    clang-format -i $files
    echo "Formatted $(echo "$files" | wc -l) sources with $(clang-format --version)"
    exit 0
fi
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo "Sources above differ from .clang-format; tools/check-format.sh --fix formats them." >&2
    exit 1
fi
echo "All $(echo "$files" | wc -l) C++ sources are formatted ($(clang-format --version))"
