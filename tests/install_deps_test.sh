#!/usr/bin/env bash
# scripts/install-deps.sh for a user who is not root: with nothing missing it
# exits 0 and says nothing; with a package missing and no sudo it names the
# package and the command to run as root, and exits 1; with sudo it installs
# through sudo. Run as root, the cases run as the user nobody (setpriv);
# otherwise as the user running the test. The PATH is a scratch folder of
# links to the system's programs without sudo, or with a stand-in sudo that
# records what it is asked to run and runs nothing, so nothing is installed.
#   install_deps_test.sh INSTALL_DEPS_SCRIPT
# Exit status 77 (skipped), with the reason, where dpkg-query is missing
# (not Debian) or, as root, setpriv is.
set -euo pipefail
script=$1

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v dpkg-query >/dev/null 2>&1 || skip "dpkg-query is missing: not a Debian system"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null 2>&1 || skip "setpriv (package util-linux) is missing: cannot run as nobody"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-install-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The other user must reach the copy of the script and the PATH folders.
chmod 755 "$work"
cp "$script" "$work/install-deps.sh"
chmod 755 "$work/install-deps.sh"

# bin-plain: every program of the system's PATH but sudo. bin-sudo: the
# same with a sudo that writes its arguments to sudo.log (sudo -n true
# succeeds) and exits 0.
mkdir "$work/bin-plain"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
  # A name already linked from an earlier folder is kept (ln says so and
  # goes on with the others).
  ln -s -t "$work/bin-plain" "$dir"/* 2>/dev/null || true
done
rm -f "$work/bin-plain/sudo"
cp -a "$work/bin-plain" "$work/bin-sudo"
: >"$work/sudo.log"
chmod 666 "$work/sudo.log"
cat >"$work/bin-sudo/sudo" <<EOF
#!/bin/sh
echo "\$*" >>"$work/sudo.log"
EOF
chmod 755 "$work/bin-sudo/sudo"

# Runs the script as the other user with PATH $1 and the script's arguments
# after it; its status in $status, its standard output and error in $out
# and $err.
run() {
  local path=$1
  shift
  status=0
  (cd "$work" && "${as_user[@]}" env -i PATH="$path" LC_ALL=C ./install-deps.sh "$@" \
    </dev/null >"$work/out" 2>"$work/err") || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
expect() { # case status out err
  [ "$status" -eq "$2" ] && [ "$out" = "$3" ] && [ "$err" = "$4" ] ||
    fail "$1: status $status, standard output \"$out\", standard error \"$err\""
}

missing=zym3d-test-missing-package # a name no Debian archive holds
plain=$work/bin-plain
sudo_path=$work/bin-sudo

# Nothing missing: no root, no sudo, no word. dpkg and bash are essential.
run "$plain" --only dpkg bash
expect "nothing missing" 0 "" ""

# The whole profile: whatever it lacks here is named, with the command.
run "$plain" "$missing"
[ "$status" -eq 1 ] || fail "the whole profile with $missing missing: status $status ($err)"
line1=$(sed -n 1p <<<"$err")
[[ "$line1" == "install-deps: these Debian packages are missing: "*" $missing" ||
  "$line1" == "install-deps: these Debian packages are missing: $missing" ]] ||
  fail "the whole profile: the first line names not $missing last: $err"
for p in ${line1#*missing: }; do
  [ "$p" = "$missing" ] || ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the whole profile: $p is named missing but is installed"
done

# A package missing and no sudo.
run "$plain" --only bash "$missing"
expect "missing, no sudo" 1 "" "install-deps: these Debian packages are missing: $missing
install-deps: not root, and there is no sudo; run as root:
  apt-get update && apt-get install -y --no-install-recommends $missing"

# A package missing, with sudo: installed through it.
run "$sudo_path" --only bash "$missing"
expect "missing, with sudo" 0 "Installing: $missing" ""
[ "$(cat "$work/sudo.log")" = "-n true
apt-get update -qq
env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing" ] ||
  fail "with sudo, sudo was asked to run: $(cat "$work/sudo.log")"

# A wrong argument.
run "$plain" --no-such-option
[ "$status" -eq 2 ] || fail "a wrong option: status $status"

echo "install-deps.sh as $("${as_user[@]}" id -un): every case holds"
