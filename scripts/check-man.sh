#!/usr/bin/env bash
# Fails when the manual page makes groff warn (or fail) while it is rendered.
# Usage: scripts/check-man.sh [SOURCE_DIR]
set -eu
cd "${1:-$(dirname "$0")/..}"
page=doc/tindrevel.1
status=0
warnings=$(groff -man -ww -z "$page" 2>&1) || status=$?
if [ -n "$warnings" ] || [ "$status" -ne 0 ]; then
    printf '%s\n' "$warnings" >&2
    echo "$page: groff reported problems (status $status)" >&2
    exit 1
fi
