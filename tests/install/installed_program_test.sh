#!/usr/bin/env bash
# installed_program_test.sh BUILD_DIR SOURCE_DIR
# Installs the build into a temporary prefix and runs the installed programs
# from there, with a private home, data directory and runtime directory.
set -euo pipefail
BUILD=$1
SOURCE=$2
ID=app.quorvex.Quorvex
WORK=$(mktemp -d /tmp/quorvex-install-test.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" || { cat "$WORK/install.log" >&2; fail "install"; }

for f in bin/quorvex bin/quorvex-cli share/applications/$ID.desktop share/metainfo/$ID.metainfo.xml \
         share/icons/hicolor/scalable/apps/$ID.svg share/doc/quorvex/copyright share/doc/quorvex/changelog.gz \
         share/doc/quorvex/lucide-ISC.txt share/doc/quorvex/simple-icons-CC0.md share/doc/quorvex/icon-licences.md \
         share/man/man1/quorvex.1.gz share/man/man1/quorvex-cli.1.gz; do
  [ -f "$PREFIX/$f" ] || fail "not installed: $f"
done
for size in 16 24 32 48 64 128 256; do
  png=$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png
  [ -f "$png" ] || fail "no ${size}px icon"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done
for program in quorvex quorvex-cli; do
  page=$(MANPATH="$PREFIX/share/man" man -w "$program") || fail "man finds no page for $program"
  [ "$page" = "$PREFIX/share/man/man1/$program.1.gz" ] || fail "man $program finds $page"
  [ -x "$PREFIX/bin/$program" ] || fail "$program is not executable"
  # Installed as the package installs it: without symbols and debug information.
  file -b "$PREFIX/bin/$program" | grep -q ', stripped$' || fail "$program is not stripped: $(file -b "$PREFIX/bin/$program")"
  # A path into the build or source tree would work here and nowhere else.
  if readelf -d "$PREFIX/bin/$program" | grep -Eq 'RPATH|RUNPATH'; then fail "$program keeps a run path"; fi
  objcopy --strip-debug "$PREFIX/bin/$program" "$WORK/stripped"
  if grep -qaF "$SOURCE" "$WORK/stripped"; then fail "$program names the source tree: $(grep -aoF "$SOURCE[^\"]*" "$WORK/stripped" | head -3)"; fi
done

# The installed program, from the root folder, with nothing of the build
# tree on its PATH. The external CLI is switched on in its settings, and the
# update check off (no network in tests).
export HOME=$WORK/home QUORVEX_DATA_DIR=$WORK/data XDG_RUNTIME_DIR=$WORK/run
export XDG_DATA_HOME=$WORK/home/.local/share XDG_CONFIG_HOME=$WORK/home/.config XDG_CACHE_HOME=$WORK/home/.cache
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvex-test-bus
export PATH=$PREFIX/bin:/usr/bin:/bin
mkdir -p "$HOME"
mkdir -m 700 "$QUORVEX_DATA_DIR" "$XDG_RUNTIME_DIR"
printf '{"external_cli": {"enabled": true}, "update": {"automatic": false}}\n' >"$QUORVEX_DATA_DIR/settings.json"
cd /
"$PREFIX/bin/quorvex" >"$WORK/out" 2>"$WORK/err" &
pid=$!

listed=
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || { cat "$WORK/err" >&2; fail "quorvex ended on its own"; }
  if listed=$(quorvex-cli list --json 2>"$WORK/cli-err"); then break; fi
  listed=
  sleep 0.1
done
[ -n "$listed" ] || { cat "$WORK/cli-err" "$WORK/err" >&2; fail "the installed quorvex never served its CLI socket"; }
[ "$(echo "$listed" | tr -d ' \n')" = "[]" ] || fail "list --json of a fresh data directory: $listed"
[ "$(command -v quorvex-cli)" = "$PREFIX/bin/quorvex-cli" ] || fail "not the installed quorvex-cli"

# A request that reaches the dispatcher: an unknown host is named as such.
set +e
quorvex-cli exec 0123456789abcdef true >"$WORK/exec-out" 2>"$WORK/exec-err"
code=$?
set -e
[ "$code" -eq 255 ] || fail "exec on an unknown host exited $code"
grep -q 'host_not_found' "$WORK/exec-err" || fail "exec on an unknown host: $(cat "$WORK/exec-err")"

# Nothing it needs was missing: no asset lookup failed, no plugin was absent.
if grep -Eai 'could not find|cannot load|failed to load|no such file' "$WORK/err"; then fail "the installed quorvex missed something"; fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
[ -f "$QUORVEX_DATA_DIR/quorvex.db" ] || fail "no database in the private data directory"
echo "installed program OK"
