#!/usr/bin/env bash
# get_secure_storage_key on a real Secret Service: a private session bus with an unlocked keyring. A key left in
# the file by an earlier outage moves into the keyring, secret-tool finds it there, the file goes, and the next
# call answers the same key from the keyring alone. A keyring that cannot be opened (no login keyring, no
# prompt) leaves the new key in the file. Skipped (77) without the bus or the keyring daemon.
set -euo pipefail
cmd=${1:?usage: secret_service.sh path/to/tezgaro-cmd}
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || { echo "secret_service: $tool missing; skipped" >&2; exit 77; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_DATA_HOME/com.tezgaro.pos" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
printf '%s\n' "$key" >"$XDG_DATA_HOME/com.tezgaro.pos/secure-storage.key"

# The daemon's password comes on standard input; it unlocks (and makes) the login keyring.
out=$(dbus-run-session -- sh -c '
    printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$0" get_secure_storage_key "{}"
    echo "lookup $(secret-tool lookup service com.tezgaro.pos account secure-storage-key)"
    [ -e "$XDG_DATA_HOME/com.tezgaro.pos/secure-storage.key" ] && echo "file kept" || echo "file gone"
    "$0" get_secure_storage_key "{}"
' "$cmd" 2>"$home/stderr")
expected="resolve \"$key\"
lookup $key
file gone
resolve \"$key\""
if [[ $out != "$expected" ]]; then
    echo "got:" >&2; echo "$out" >&2; echo "stderr:" >&2; cat "$home/stderr" >&2
    exit 1
fi
if grep -q '^\[secure_key\]' "$home/stderr"; then
    echo "the keyring was not used:" >&2; cat "$home/stderr" >&2
    exit 1
fi

# No unlock: the keyring has no default collection to write to and no prompt can make one.
rm -rf "$XDG_DATA_HOME"
locked=$(dbus-run-session -- sh -c '
    gnome-keyring-daemon --start --components=secrets >/dev/null
    "$0" get_secure_storage_key "{}"
' "$cmd" 2>"$home/stderr")
file=$XDG_DATA_HOME/com.tezgaro.pos/secure-storage.key
if [[ $locked != "resolve \"$(cat "$file" 2>/dev/null)\"" ]] ||
    ! grep -q '^\[secure_key\] anahtarlığa yazılamadı, dosya yedeği kullanılıyor: ' "$home/stderr"; then
    echo "locked keyring: $locked" >&2; cat "$home/stderr" >&2
    exit 1
fi
