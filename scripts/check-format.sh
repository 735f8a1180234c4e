#!/usr/bin/env bash
# Fails when a C++ file differs from the project's clang-format style.
set -eu
cd "$1"
files=$(find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
[ -z "$files" ] && exit 0
clang-format --dry-run -Werror $files
