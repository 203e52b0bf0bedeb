#!/usr/bin/env bash
# CI stage: builds the Linux packages from the default build (cpack: the
# .deb and the .tar.gz) and has Debian's own checker, lintian, look at the
# .deb. Any error fails the stage; warnings are shown and fail it too, so
# that the package stays as Debian wants it.
#
# Needs: lintian, dpkg (dpkg-deb), cmake (cpack); dpkg-dev for the
# dependencies worked out by dpkg-shlibdeps.
set -euo pipefail
STAGE=package
source "$(dirname "$0")/../lib/stage.sh"
need lintian lintian
need cpack cmake
need dpkg-deb dpkg

step "building"
cmake --preset default >/dev/null
cmake --build --preset default -j2 >/dev/null
rm -f build/packages/*.deb
step "packaging"
make_work
trap remove_work EXIT
cpack --config build/CPackConfig.cmake >"$work/cpack.log" || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=(build/packages/*.deb)
[ -e "${debs[0]}" ] || fail "cpack made no .deb"

# The changelog's latest entry names the version being packaged.
logged=$(sed -n '1s/^korva-maint (\([^)]*\)).*/\1/p' docs/changelog)
packaged=$(dpkg-deb -f "${debs[0]}" Version)
[ "$logged" = "$packaged" ] ||
    fail "docs/changelog's latest entry is for ${logged:-no version}, the package is $packaged"

step "lintian ${debs[*]}"
# --fail-on error,warning: the exit status tells; the tags are shown either way.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" || fail "lintian found faults"
step "done"
