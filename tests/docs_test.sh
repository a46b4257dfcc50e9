#!/bin/bash
# docs_test.sh SOURCE_DIR: the documents' links hold. Every relative link
# and picture in README.md, HACKING.md and docs/*.md names a file or folder
# that exists, and a heading there when it names one (#anchor); every
# `make X` that a document writes as code names a target of the Makefile,
# read as it is now. Prints each one that does not hold; status 1 if any.
set -euo pipefail

src=$(cd "$1" && pwd)
cd "$src"
failures=0
fail() { echo "docs-test: $*" >&2; failures=$((failures + 1)); }

docs=(README.md HACKING.md docs/*.md)

# The anchors of a Markdown file's headings, as GitHub makes them: lower
# case, punctuation dropped, spaces as hyphens.
anchors_of() {
    grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//' | tr '[:upper:]' '[:lower:]' |
        sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# The Makefile's targets: the names before the colon of each rule line
# (not an assignment such as := or ?=), and the phony ones.
targets=$(sed -nE 's/^([A-Za-z0-9_.-][A-Za-z0-9_. -]*):([^=]|$).*/\1/p' Makefile | tr ' ' '\n' | grep -v '^$' | sort -u)

for doc in "${docs[@]}"; do
    dir=$(dirname "$doc")
    # Links and pictures outside code: code spans are taken out first, and
    # indented code blocks skipped.
    while IFS=: read -r line link; do
        case "$link" in
            http://*|https://*|mailto:*) continue ;;
        esac
        path=${link%%#*}
        anchor=
        [[ "$link" == *"#"* ]] && anchor=${link#*#}
        target=$doc
        if [ -n "$path" ]; then
            target=$dir/$path
            if [ ! -e "$target" ]; then
                fail "$doc:$line: $link: no such file"
                continue
            fi
        fi
        if [ -n "$anchor" ] && [[ "$target" == *.md ]] &&
           ! anchors_of "$target" | grep -qxF -- "$anchor"; then
            fail "$doc:$line: $link: no such heading in $target"
        fi
    done < <(awk '!/^    / { gsub(/`[^`]*`/, ""); print NR ":" $0 }' "$doc" |
             grep -oE '^[0-9]+:|\]\([^)[:space:]]+' | awk '/^[0-9]+:$/ { n = $0; next } { print n substr($0, 3) }')

    # `make X` in code spans and indented code blocks.
    while IFS=: read -r line target; do
        grep -qxF -- "$target" <<<"$targets" || fail "$doc:$line: make $target: no such target in the Makefile"
    done < <(awk '{ code = ""; s = $0
                    if (s ~ /^    /) code = s
                    while (match(s, /`[^`]*`/)) { code = code ";" substr(s, RSTART + 1, RLENGTH - 2); s = substr(s, RSTART + RLENGTH) }
                    while (match(code, /(^|[[:space:];&|(])make +[a-z][a-z0-9-]*/)) {
                        t = substr(code, RSTART, RLENGTH); sub(/.*make +/, "", t); print NR ":" t
                        code = substr(code, RSTART + RLENGTH)
                    } }' "$doc")
done

if [ "$failures" -gt 0 ]; then
    echo "docs-test: $failures link(s) or target(s) do not hold" >&2
    exit 1
fi
echo "docs-test: every link and make target in ${docs[*]} holds"
