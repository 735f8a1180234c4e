#!/usr/bin/env bash
# Fails when the manual page makes groff warn (or fail) while it is rendered; given the page as
# the build writes it, checks that too, and that its title line holds VERSION and a date.
# Usage: scripts/check-man.sh [SOURCE_DIR [BUILT_PAGE VERSION]]
set -eu
cd "${1:-$(dirname "$0")/..}"
built=${2-}
version=${3-}
status=0
for page in doc/tindrevel.1 ${built:+"$built"}; do
    warnings=$(groff -man -ww -z "$page" 2>&1) || status=$?
    if [ -n "$warnings" ] || [ "$status" -ne 0 ]; then
        printf '%s\n' "$warnings" >&2
        echo "$page: groff reported problems (status $status)" >&2
        exit 1
    fi
done
[ -n "$built" ] || exit 0
title=$(grep -m 1 '^\.TH ' "$built")
if ! [[ $title =~ ^\.TH\ TINDREVEL\ 1\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ \"tindrevel\ ${version//./\\.}\"\ \"User\ Commands\"$ ]]; then
    echo "$built: the title line is not filled in: $title" >&2
    exit 1
fi
