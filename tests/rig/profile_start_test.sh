#!/usr/bin/env bash
# scripts/profile started as a menu or launcher starts it: no terminal and no
# password in the environment. A new profile gets a password of its own, kept
# in the desktop's keyring (this session's), and later starts unlock the same
# profile keyring with it; without the desktop's keyring it stops and says
# what to do. Runs inside tests/rig/session (the desktop's bus and keyring).
# Usage: profile_start_test.sh PATH/TO/scripts/profile
set -euo pipefail
profile_script=$1
scratch=$(mktemp -d /tmp/tessivane-profile-test-XXXXXX)
trap 'rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; }' EXIT
export TESSIVANE_PROFILES="$scratch/profiles"
unset TESSIVANE_PROFILE_KEYRING_PASSWORD
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected [$2], got [$3]" >&2
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

# Inside the profile: store a secret if asked, then read it back, from the
# profile's own keyring.
inside='
  if [ -n "$1" ]; then printf "%s" "$1" | secret-tool store --label=t test tessivane-profile; fi
  secret-tool lookup test tessivane-profile'
start() { "$profile_script" "$@" </dev/null 2>"$scratch/err"; }

# A new profile, started without a terminal: it runs, with an unlocked
# keyring of its own.
out=$(start carol bash -c "$inside" _ "kept-1" || echo "exit $?")
check "new profile without a terminal runs with its keyring unlocked" "kept-1" "$out"
kept=$(secret-tool lookup application cloud.tessivane.desktop profile carol || true)
check "its password is kept in the desktop's keyring" "yes" "$([ ${#kept} -ge 32 ] && echo yes || echo "no: ${#kept}")"
check "and it is not in the desktop's keyring as the profile's secret" "" "$(secret-tool lookup test tessivane-profile || true)"

# Started again the same way: the same keyring, unlocked with the kept password.
out=$(start carol bash -c "$inside" _ "" || echo "exit $?")
check "a later start without a terminal opens the same keyring" "kept-1" "$out"

# A password in the environment still serves, for a profile of its own.
out=$(TESSIVANE_PROFILE_KEYRING_PASSWORD=pw-dave start dave bash -c "$inside" _ "kept-2" || echo "exit $?")
check "the environment's password still serves" "kept-2" "$out"

# No desktop keyring to ask (no session bus), no terminal, no password: it
# stops before starting anything and says how to go on.
out=$(DBUS_SESSION_BUS_ADDRESS= start erin true && echo ran || echo "exit $?")
check "without any way to get the password it stops" "exit 2" "$out"
check "and says what to do" "yes" "$(grep -q 'secret-tool store' "$scratch/err" && grep -q TESSIVANE_PROFILE_KEYRING_PASSWORD "$scratch/err" && echo yes || cat "$scratch/err")"

exit $((failures > 0))
