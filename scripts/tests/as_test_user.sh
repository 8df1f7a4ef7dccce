#!/usr/bin/env bash
# as_test_user.sh PROGRAM ARGS...: runs PROGRAM as an unprivileged user, as a till's user runs the program: root
# reads and removes every file, so a check of what a user may not read or remove says nothing under it. Run by
# root (CI), it makes a user for the run: a uid and gid that no account and no process holds, with a temp folder
# and a home of its own, entered through setpriv with no supplementary groups and no capabilities; nothing is
# added to the system's accounts, so nothing is left behind. Run by anyone else, PROGRAM runs as that user.
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then exec "$@"; fi
if ! command -v setpriv >/dev/null; then
  echo "as_test_user: setpriv (util-linux) is missing, so $1 cannot run as an unprivileged user" >&2
  exit 1
fi
program=$(readlink -f "$1")
shift
# A uid of the range no distribution hands out to accounts, free of any account and of any running process.
for _ in $(seq 1 50); do
  uid=$((2000000 + RANDOM * 16 + RANDOM % 16))
  getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || pgrep -U "$uid" >/dev/null || break
done
home=$(mktemp -d /tmp/tezgaro-test-user-XXXXXX)
trap 'rm -rf "$home"' EXIT
chown "$uid:$uid" "$home"
chmod 700 "$home"
echo "as_test_user: running $(basename "$program") as uid $uid"
# The program must be readable by that user along its whole path; a private build tree is refused here.
if ! setpriv --reuid="$uid" --regid="$uid" --clear-groups test -x "$program"; then
  echo "as_test_user: uid $uid cannot run $program (a folder on its path is closed to other users)" >&2
  exit 1
fi
env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$home" LANG=C.UTF-8 \
  setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs \
  "$program" "$@"
