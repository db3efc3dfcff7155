#!/usr/bin/env bash
# The PostgreSQL server of the team library tests:
#   fixture.sh setup STATE     a fresh server in a new temporary folder (Unix socket
#                              there, no TCP port); STATE receives its folder, the
#                              connection string and the superuser's name
#   fixture.sh cleanup STATE   stops it and removes the folder
set -euo pipefail
action=$1
state=$2
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
case "$action" in
  setup)
    if [ -f "$state" ]; then "$0" cleanup "$state" || true; fi
    dir=$(mktemp -d /tmp/qx-pg-XXXXXX)
    chmod 755 "$dir"
    out=$("$here/../../scripts/team-server" start "$dir")
    conninfo=$(printf '%s\n' "$out" | tail -n 1)
    superuser=$([ "$(id -u)" -eq 0 ] && echo postgres || id -un)
    printf '%s\n%s\n%s\n' "$dir" "$conninfo" "$superuser" > "$state"
    echo "test server: $conninfo" ;;
  cleanup)
    [ -f "$state" ] || exit 0
    dir=$(sed -n 1p "$state")
    rm -f "$state"
    case "$dir" in /tmp/qx-pg-*) ;; *) echo "fixture: refusing to remove $dir" >&2; exit 1 ;; esac
    "$here/../../scripts/team-server" stop "$dir" || true
    rm -rf -- "$dir" ;;
  *) echo "usage: fixture.sh setup|cleanup STATE" >&2; exit 2 ;;
esac
