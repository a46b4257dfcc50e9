#!/bin/bash
# package_test.sh DEB SPY_LIB: the Debian package as a user gets it. Checks
# its fields, its contents, lintian's verdict, the desktop entry and the
# software centres' listing (appstreamcli), then installs it with
# apt-get, plays the whole show by name from an empty folder (headless,
# frames counted by the preloaded spy), purges it and checks that nothing
# of it is left. Every package that the install brought in is purged again,
# so the machine ends with the packages it started with.
#
# Needs root (apt-get); run through `make package-test`. Exit status 0 when
# every check holds.
set -euo pipefail

deb=$(readlink -f "$1")
spy=$(readlink -f "$2")
failures=0
fail() { echo "package-test: FAILED: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test: needs root, to install and purge the package with apt-get" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' quellbrook 2>/dev/null | grep -q 'ok installed'; then
    echo "package-test: quellbrook is installed on this machine already; not touching it" >&2
    exit 1
fi

echo "package-test: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Fields.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = quellbrook
check "Architecture" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "file name" test "$(basename "$deb")" = "quellbrook_$(field Version)_$(field Architecture).deb"
check "Section" test "$(field Section)" = games
check "Maintainer" test -n "$(field Maintainer)"
depends=$(field Depends)
for dep in libc6 libstdc++6 libopenmpt0 libsdl-image1.2 libpng16-16 libfreetype6 \
           libsdl1.2-compat-shim fonts-dejavu-core; do
    case ", $depends," in
        *", $dep "*|*", $dep,"*) ;;
        *) fail "Depends lacks $dep: $depends" ;;
    esac
done

# Contents: owned by root, the layout's paths and nothing outside /usr.
contents=$(dpkg-deb -c "$deb")
check "every file owned by root" test -z "$(awk '$2 != "root/root"' <<<"$contents")"
check "nothing outside /usr" test -z "$(awk '$6 !~ /^\.\/usr\//' <<<"$contents")"
for f in usr/games/quellbrook usr/games/quellbrook-assets usr/lib/games/quellbrook/quellbrook \
         usr/lib/games/quellbrook/quellbrook-paced \
         usr/share/games/quellbrook/badboy.mod usr/share/games/quellbrook/logo.png \
         usr/share/icons/hicolor/48x48/apps/quellbrook.png \
         usr/share/man/man6/quellbrook.6.gz usr/share/doc/quellbrook/copyright \
         usr/libexec/xscreensaver/quellbrook usr/share/xscreensaver/config/quellbrook.xml \
         usr/share/doc/quellbrook/changelog.gz; do
    grep -q " \./$f\( \|$\)" <<<"$contents" || fail "$f is not in the package"
done
# The desktop entry and the software centres' listing, under one name.
entry=$(awk '$6 ~ /^\.\/usr\/share\/applications\/.*\.desktop$/ {print substr($6, 2)}' <<<"$contents")
listing=$(awk '$6 ~ /^\.\/usr\/share\/metainfo\/.*\.metainfo\.xml$/ {print substr($6, 2)}' <<<"$contents")
check "one desktop entry: $entry" test "$(wc -w <<<"$entry")" = 1
check "one listing: $listing" test "$(wc -w <<<"$listing")" = 1
check "listing named as the desktop entry" test "$(basename "$listing" .metainfo.xml)" = "$(basename "$entry" .desktop)"
check "24 files of show data" test "$(grep -c ' \./usr/share/games/quellbrook/[^/]\+$' <<<"$contents")" = 24

# Lintian: no error and no warning; its lesser notes are shown.
lintian_status=0
lintian_out=$(lintian --display-info --pedantic --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
echo "package-test: lintian --display-info --pedantic, status $lintian_status:"
grep -v '^running with root' <<<"$lintian_out" | sed 's/^/    /' || true
check "lintian: no error, no warning" test "$lintian_status" = 0

unpacked=$(mktemp -d)
caller=$(mktemp -d)
trap 'rm -rf "$unpacked" "$caller"' EXIT
dpkg-deb -x "$deb" "$unpacked"
check "desktop-file-validate" desktop-file-validate "$unpacked$entry"
# The listing as software centres read it: appstreamcli fails on an error
# or a warning, and shows its infos. --no-net: the screenshot's address is
# not fetched.
appstream_status=0
appstream_out=$(appstreamcli validate --no-net "$unpacked$listing" 2>&1) || appstream_status=$?
echo "package-test: appstreamcli validate --no-net, status $appstream_status:"
sed 's/^/    /' <<<"$appstream_out"
check "appstreamcli: no error, no warning" test "$appstream_status" = 0

# Install as a user would, noting what apt brings along.
before=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort)
echo "package-test: apt-get install $deb"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" >/dev/null; then
    fail "apt-get install"
    exit 1
fi
brought=$(comm -13 <(echo "$before") \
    <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort) |
    grep -vx quellbrook || true)
[ -n "$brought" ] && echo "package-test: it brought in: $(echo $brought)"

# Played by name from an empty folder, as the menu entry starts it.
check "quellbrook on PATH" test "$(PATH=/usr/games:/usr/bin:/bin command -v quellbrook)" = /usr/games/quellbrook
check "the manual page" test "$(man -w quellbrook)" = /usr/share/man/man6/quellbrook.6.gz
# Paced, as the menu starts it: in step with the music, which the dummy
# driver takes at the pace of real time, so some screens may go unshown on
# a busy machine; then --unpaced, the show itself, every frame shown.
for way in paced unpaced; do
    option=
    [ "$way" = unpaced ] && option=--unpaced
    rm -f "$unpacked/presented"
    start=$(date +%s%N)
    status=0
    (cd "$caller" && PATH=/usr/games:/usr/bin:/bin SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        LD_PRELOAD="$spy" QB_SPY_FILE="$unpacked/presented" quellbrook $option >"$unpacked/out" 2>"$unpacked/err") \
        || status=$?
    echo "package-test: quellbrook $option played in $(( ($(date +%s%N) - start) / 1000000 )) ms: status $status," \
         "$(cat "$unpacked/presented" 2>/dev/null || echo no) (frames presented, video modes set, images loaded)"
    check "$way: exit status 0" test "$status" = 0
    check "$way: status lines" cmp -s "$unpacked/out" <(printf 'fmod.\nbiisi.\n')
    check "$way: nothing on stderr: $(cat "$unpacked/err")" test ! -s "$unpacked/err"
    # The spy writes the frames presented, the video modes set, the images loaded.
    read -r frames modes images <"$unpacked/presented" || true
    if [ "$way" = unpaced ]; then
        check "unpaced: 3334 frames, one video mode" test "$frames $modes" = "3334 1"
    else
        check "paced: 1 to 3334 screens shown, one video mode" test "${frames:-0}" -ge 1 -a "${frames:-0}" -le 3334 -a "$modes" = 1
    fi
done
check "nothing written into the caller's folder" test -z "$(ls -A "$caller")"

# Purged, nothing of it is left; then the machine's packages are as before.
echo "package-test: apt-get purge quellbrook"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 quellbrook >/dev/null ||
    fail "apt-get purge"
# Its files and links, and the folders that are its alone.
for path in $(awk '$1 !~ /^d/ {print substr($6, 2)}' <<<"$contents") \
            /usr/lib/games/quellbrook /usr/share/games/quellbrook /usr/share/doc/quellbrook; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after the purge"
    fi
done
check "dpkg knows no quellbrook" test -z "$(dpkg-query -W -f='${Status}' quellbrook 2>/dev/null | grep -v not-installed)"
if [ -n "$brought" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 $brought >/dev/null ||
        fail "purging what the install brought in"
fi
after=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort)
check "the machine's packages as before" test "$before" = "$after"

if [ "$failures" -gt 0 ]; then
    echo "package-test: $failures check(s) failed" >&2
    exit 1
fi
echo "package-test: every check holds"
