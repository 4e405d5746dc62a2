#!/bin/bash
# Starts Tessivane. When the bundled local instance is installed beside it
# and nothing answers on its address yet, it is started first (its data in
# $XDG_DATA_HOME/tessivane-instance, else ~/.local/share/tessivane-instance,
# its log there as instance.log; it keeps running after the window closes,
# like any local server). Arguments go to the program, so a tessivane:// link
# reaches a window that is already open.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
instance_url=http://127.0.0.1:52780

healthy() {
  if command -v curl >/dev/null 2>&1; then
    curl -fsS --max-time 2 "$instance_url/api/health" >/dev/null 2>&1
  else
    timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/52780 &&
      printf "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3 && head -n 1 <&3 | grep -q " 200"' 2>/dev/null
  fi
}

if [ -x "$here/tessivane-instance" ] && ! healthy; then
  case "${XDG_DATA_HOME:-}" in /*) data=$XDG_DATA_HOME/tessivane-instance ;; *) data=$HOME/.local/share/tessivane-instance ;; esac
  mkdir -p "$data"
  chmod 700 "$data"
  setsid "$here/tessivane-instance" --listen 127.0.0.1:52780 --data "$data" </dev/null >>"$data/instance.log" 2>&1 &
  for _ in $(seq 1 100); do
    healthy && break
    sleep 0.2
  done
  healthy || echo "tessivane: the local instance did not come up on $instance_url; see $data/instance.log" >&2
fi

exec "$here/Tessivane" "$@"
