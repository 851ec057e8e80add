#!/usr/bin/env bash
# metadata_test.sh PACKAGING_DIR VERSION
# The desktop entry and the AppStream data pass their validators, and they
# agree with the program: the window class, the icon name, the version.
set -euo pipefail
DIR=$1
VERSION=$2
ID=app.quorvex.Quorvex
DESKTOP=$DIR/$ID.desktop
METAINFO=$DIR/$ID.metainfo.xml
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program sets its name to "Quorvex" and its desktop file name to the
# id; Qt makes the X11 window class from the name.
grep -qx 'StartupWMClass=Quorvex' "$DESKTOP" || fail "StartupWMClass is not the window class"
grep -qx "Icon=$ID" "$DESKTOP" || fail "the entry's icon is not the installed icon name"
grep -qx 'Categories=Network;RemoteAccess;' "$DESKTOP" || fail "categories"
for key in Name GenericName Comment; do
  grep -q "^$key=" "$DESKTOP" && grep -q "^$key\[zh_CN\]=" "$DESKTOP" || fail "$key needs English and zh_CN"
done
# The newest release is this build's version.
newest=$(grep -o '<release version="[^"]*"' "$METAINFO" | head -1 | cut -d'"' -f2)
[ "$newest" = "$VERSION" ] || fail "newest release in the metainfo is '$newest', the build is '$VERSION'"

skipped=0
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$DESKTOP" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "SKIP: desktop-file-validate is missing (desktop-file-utils)"; skipped=1
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net --explain "$METAINFO" 2>&1) || fail "appstreamcli validate: $out"
else
  echo "SKIP: appstreamcli is missing (appstream)"; skipped=1
fi
[ "$skipped" -eq 0 ] || exit 77
echo "metadata OK"
