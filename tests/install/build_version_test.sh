#!/usr/bin/env bash
# build_version_test.sh SOURCE_DIR
# The version of a build between releases names its commit and sorts, as a
# Debian version, after the release before it, before the next one, and
# after the build of an earlier commit; a tagged release commit and a source
# tree outside git keep the plain version.
set -euo pipefail
SCRIPT=$1/cmake/build_version.cmake
RELEASE=0.1.0-beta.4
WORK=$(mktemp -d /tmp/quorvex-version-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Only the repositories made here; no user or system git configuration.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
version_of() { cmake -DRELEASE=$RELEASE -DSOURCE_DIR="$1" -P "$SCRIPT"; }
sorts() { dpkg --compare-versions "$1" "$2" "$3" || fail "expected $1 $2 $3"; }

repo=$WORK/repo
mkdir "$repo"
git_in() { git -C "$repo" -c user.name=t -c user.email=t@example.invalid "$@"; }
git_in init -q
commit_at() {  # a commit made at the given UTC time
  echo "$1" >>"$repo/file"
  git_in add file
  GIT_COMMITTER_DATE="$1 +0000" GIT_AUTHOR_DATE="2020-01-01T00:00:00 +0000" git_in commit -q -m "at $1"
}

commit_at 2026-12-27T09:30:00
read -r first first_deb first_commit <<<"$(version_of "$repo")"
short=$(git_in rev-parse --short=7 HEAD)
[ "$first" = "$RELEASE+git20261227.093000.$short" ] || fail "version between releases: $first"
[ "$first_deb" = "0.1.0~beta.4+git20261227.093000.$short" ] || fail "Debian version: $first_deb"
[ "$first_commit" = "$(git_in rev-parse HEAD)" ] || fail "commit: $first_commit"
sorts "$first_deb" gt 0.1.0~beta.4
sorts "$first_deb" lt 0.1.0~beta.5
sorts "$first_deb" lt 0.1.0

# Later the same day, and the next day: each newer than the one before,
# whatever the hashes.
commit_at 2026-12-27T09:30:01
read -r _ second_deb _ <<<"$(version_of "$repo")"
sorts "$second_deb" gt "$first_deb"
commit_at 2026-12-28T00:00:00
read -r _ third_deb _ <<<"$(version_of "$repo")"
sorts "$third_deb" gt "$second_deb"
sorts "$third_deb" lt 0.1.0~beta.5

# The release commit, tagged: the plain version. A tag of another version
# does not make one.
git_in tag v0.1.0-beta.3
read -r untagged _ <<<"$(version_of "$repo")"
[[ "$untagged" == "$RELEASE+git"* ]] || fail "another version's tag made a release: $untagged"
git_in tag v$RELEASE
read -r tagged tagged_deb _ <<<"$(version_of "$repo")"
[ "$tagged $tagged_deb" = "$RELEASE 0.1.0~beta.4" ] || fail "tagged release: $tagged $tagged_deb"

# A release archive: no checkout of its own, even when unpacked inside one.
mkdir -p "$repo/unpacked" "$WORK/archive"
commit_at 2026-12-29T00:00:00
for tree in "$repo/unpacked" "$WORK/archive"; do
  [ "$(version_of "$tree")" = "$RELEASE 0.1.0~beta.4 unknown" ] || fail "$tree: $(version_of "$tree")"
done
echo "build versions OK: $first_deb < $second_deb < $third_deb"
