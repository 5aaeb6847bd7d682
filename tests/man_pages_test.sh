#!/usr/bin/env bash
# The man pages keep up with the programs: every option that --help names
# is described in the program's page, the page's version is the program's
# version, and groff formats the page without a warning.
#   man_pages_test.sh MAN_FOLDER PROGRAM...
set -euo pipefail

folder=$1
shift
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

for program in "$@"; do
    name=$(basename "$program")
    page="$folder/$name.1"
    [ -f "$page" ] || { fail "no man page $page for $name"; continue; }

    # Options as --help writes them: --word or -C, after a blank, "[" or "|".
    options=$("$program" --help | grep -oE '(^|[][ |])(--[a-z][a-z-]*|-[A-Za-z])\b' |
        sed -E 's/^[][ |]//' | sort -u)
    [ -n "$options" ] || fail "$name --help names no option"
    for option in $options; do
        # The page writes each hyphen as \- (a minus, not a hyphen).
        escaped=${option//-/\\\\-}
        grep -q -- "$escaped" "$page" || fail "$page does not describe $option"
    done

    # The heading's source field is the package and its version.
    version=$("$program" --version)
    heading=$(grep -m1 '^\.TH' "$page")
    [[ "$heading" == *"\"zym3d ${version##* }\""* ]] ||
        fail "$page is headed '$heading', but $name --version says '$version'"

    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "man pages: every option described, versions agree"
