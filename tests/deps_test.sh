#!/bin/bash
# deps_test.sh SOURCE_DIR: each list of scripts/deps/ holds to its purpose.
#
#   - every make target names the lists it needs and no more: make build
#     and make run the build list alone, make web no list of the tests;
#   - what the build and web lists bring in, with every package Debian's
#     dependencies pull after them, holds no sound server, compositor, X
#     server, screensaver daemon, browser or web server: a viewer's make run
#     changes nothing on their desktop;
#   - no package of the test stacks sits in the build or web list;
#   - every pkg-config module that CMake requires is in a package of the
#     build list (the tests' own in the build or test-build list), so that
#     a fresh machine configures;
#   - apt knows every package named (no typo waits for a fresh machine).
#
# Reads the lists and the Makefile (make -n), installs nothing. Prints each
# rule that does not hold; status 1 if any.
set -euo pipefail

src=$(cd "$1" && pwd)
cd "$src"
failures=0
fail() { echo "deps-test: $*" >&2; failures=$((failures + 1)); }

lists=scripts/deps
packages_of() { for l in "$@"; do sed 's/#.*//' "$lists/$l.list"; done | awk 'NF { print $1 }' | sort -u; }

# The lists a target installs, as make -n prints its install-deps lines
# (the lists before --), with install-web-deps and install-arm64-deps read
# as the lists they name.
lists_of_target() {
    # A recipe further on may stop make -n (the page's npm packages not
    # installed yet); its install lines come first.
    { make -n --no-print-directory -C "$src" "$1" BUILD="$scratch/build" 2>/dev/null || true; } |
        awk '
            { for (i = 1; i <= NF; i++) {
                  if ($i ~ /(^|\/)install-deps$/) {
                      for (j = i + 1; j <= NF && $j != "--" && $j !~ /^[;&|]/; j++) print $j
                  } else if ($i ~ /(^|\/)install-web-deps$/) {
                      print "web-deps:" ((i < NF && $(i + 1) !~ /^[;&|]/) ? $(i + 1) : "")
                  } else if ($i ~ /(^|\/)install-arm64-deps$/) {
                      print "arm64"
                  }
              } }' |
        while read -r l; do
            case "$l" in
                web-deps:) echo build; echo web ;;
                web-deps:test-web) echo build; echo web; echo test-build; echo test-web ;;
                web-deps:*) echo "unknown-install-web-deps-argument" ;;
                *) echo "$l" ;;
            esac
        done | awk '!seen[$0]++' | sort | tr '\n' ' ' | sed 's/ $//'
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Target, and the lists it must install (sorted).
while read -r target want; do
    got=$(lists_of_target "$target")
    [ "$got" = "$want" ] || fail "make $target installs the lists '$got', not '$want'"
done <<'EOF'
build build
run build
web build web
test build test test-build
check build test test-build
test-web build test-build test-web web
package build package
package-test build package test-build
sanitize build sanitize test test-build
test-portable build test-build
test-arm64 arm64 build test test-build
EOF

# What a viewer's or a page builder's machine gets: the lists and every
# package that their Depends and Pre-Depends pull in, alternatives included.
closure() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "$@" 2>/dev/null |
        awk '!/^ / { sub(/:.*/, ""); print }' | sort -u
}
stacks='^(pulseaudio|pipewire|pipewire-pulse|wireplumber|weston|xwayland|xvfb|xserver-xorg-core|xscreensaver|xscreensaver-data|chromium|firefox-esr|webkit2gtk-driver|epiphany-browser|nginx|nginx-core|apache2)$'
for purpose in "build" "build web"; do
    # shellcheck disable=SC2086
    pkgs=$(packages_of $purpose)
    # shellcheck disable=SC2086
    pulled=$(closure $pkgs nodejs npm | grep -E "$stacks" || true)
    [ -z "$pulled" ] || fail "the $purpose list(s) bring in $(echo $pulled)"
done

# No package of the test stacks in the build or web list.
both=$(comm -12 <(packages_of build web) <(packages_of test test-build sanitize test-web))
[ -z "$both" ] || fail "in the build or web list and a test list: $(echo $both)"

# The modules of the pkg_check_modules(NAME [REQUIRED] [QUIET]
# [IMPORTED_TARGET] module...) calls in FILE... whose line matches FILTER,
# and the package that holds a module's .pc file.
modules() {
    local filter=$1; shift
    grep -h '^ *pkg_check_modules(' "$@" | grep -E -- "$filter" | sed 's/.*(\([^)]*\)).*/\1/' |
        awk '{ for (i = 2; i <= NF; i++) if ($i !~ /^(REQUIRED|QUIET|IMPORTED_TARGET)$/) print $i }' | sort -u
}
package_of_module() {
    local dir
    dir=$(pkg-config --variable=pcfiledir "$1" 2>/dev/null) || return 1
    dpkg -S "$dir/$1.pc" 2>/dev/null | sed 's/:.*//' | head -n 1
}
# check_modules WHAT LISTS FILTER FILE...
check_modules() {
    local what=$1 allowed=$2 filter=$3; shift 3
    local m p
    for m in $(modules "$filter" "$@"); do
        p=$(package_of_module "$m") || { fail "pkg-config finds no $m ($what)"; continue; }
        # shellcheck disable=SC2086
        packages_of $allowed | grep -qxF "$p" || fail "$what: $m comes with $p, which is in no list of: $allowed"
    done
}
mapfile -t build_cmake < <(find . \( -path ./tests -o -path './build*' -o -path ./web/node_modules -o -path ./.git \) -prune -o \
    \( -name CMakeLists.txt -o -name '*.cmake' \) -print)
mapfile -t test_cmake < <(find tests \( -name CMakeLists.txt -o -name '*.cmake' \))
check_modules "the build requires" "build" 'REQUIRED' "${build_cmake[@]}"
# An optional module is for a measuring program that the tests run.
check_modules "the build takes if found" "build test-build" '.' "${build_cmake[@]}"
check_modules "the tests take" "build test-build" '.' "${test_cmake[@]}"
# GoogleTest, found as a CMake package.
gtest=$(dpkg -S "$(pkg-config --variable=pcfiledir gtest)/gtest.pc" 2>/dev/null | sed 's/:.*//' | head -n 1)
packages_of test-build | grep -qxF "$gtest" || fail "GoogleTest comes with ${gtest:-no package found}, not in the test-build list"

# apt knows every package (the arm64 ones once that architecture is added):
# apt-cache policy gives a candidate for each one it knows. A machine whose
# package lists were never fetched (apt-get update) knows only what it has.
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    for l in "$lists"/*.list; do
        name=$(basename "$l" .list)
        named=$(packages_of "$name")
        dpkg --print-foreign-architectures | grep -qx arm64 || named=$(grep -v ':arm64$' <<<"$named" || true)
        [ -n "$named" ] || continue
        # shellcheck disable=SC2086
        known=$(apt-cache policy $named 2>/dev/null |
            awk '/^[^ ].*:$/ { p = substr($0, 1, length($0) - 1) } /^  Candidate: / && $2 != "(none)" { print p }' | sort -u)
        for p in $(comm -23 <(sort -u <<<"$named") <(echo "$known")); do
            fail "$name.list: apt knows no package $p"
        done
    done
else
    echo "deps-test: apt has no package lists here (apt-get update); the names are not looked up"
fi

if [ "$failures" -gt 0 ]; then
    echo "deps-test: $failures rule(s) broken" >&2
    exit 1
fi
echo "deps-test: every list holds to its purpose"
