#!/bin/bash
# make_help_test.sh SOURCE_DIR: `make help` names every target a user runs.
# The targets are the Makefile's phony ones but its plumbing (the steps
# other targets take); each must appear as `make TARGET` in what make help
# prints, which is the comment block atop the Makefile. Prints each one
# missing; status 1 if any.
set -euo pipefail
cd "$1"

plumbing=" all deps configure build-tests assets generate web-deps FORCE "
help=$(make --no-print-directory help)
[ -n "$help" ] || { echo "make-help-test: make help prints nothing" >&2; exit 1; }

missing=0
for t in $(sed -n '/^\.PHONY:/,/^$/p' Makefile | sed 's/^\.PHONY://; s/\\$//'); do
    case "$plumbing" in *" $t "*) continue ;; esac
    if ! grep -qE "(^|[^a-z-])make $t([^a-z-]|$)" <<<"$help"; then
        echo "make-help-test: make help does not name make $t" >&2
        missing=$((missing + 1))
    fi
done
[ "$missing" -eq 0 ] || exit 1
echo "make-help-test: make help names every target"
