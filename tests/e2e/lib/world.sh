#!/usr/bin/env bash
# Runs inside a private network: loopback up, test pages on 4201, 4401, 4301 (a foreign origin) and 4002, a
# private display, then Zorvi with the given arguments. Prints Zorvi's exit code last.
# The world's bin/ comes first on PATH, so that the desktop's link opener is the test's recorder.
# WORLD_STAGE_TWO=1 says that the binary is a launcher: the world then lasts while a program installed from
# its stage two lives (a restart replaces one such process by another), until "$world/stop" appears.
# WORLD_LATE="PORT SECONDS" starts that port's pages late; WORLD_SECOND="SECONDS ARGS..." starts a second
# Zorvi with those arguments after that many seconds.
# WORLD_RUNNER runs the program (the Wine runner for a Windows build), and WORLD_RELAY names the browser
# relay of the WebView2 stand-in, started in the world first for each Zorvi of it (ZORVI_STANDIN_RELAY).
# WORLD_HOSTS adds "ADDRESS NAME" lines to the world's hosts file; WORLD_CA makes that certificate file the
# world's only trusted authority; WORLD_PEERS names a script of peers, started with the world's folder
# before Zorvi, which writes "$world/peers.ready" once they listen. WORLD_PEER_PROGRAM="ARGS..." starts
# the world's peer program (WORLD_PEER_PROGRAM_BINARY, through WORLD_RUNNER) with those arguments and its
# control port 4701, once the world's folders are set, with loopback carrying multicast for its
# announcements and the address 10.77.0.1 for its devices; its state is kept in "$world/peers.json".
set -u
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../../scripts/lib/locale.sh
. "$here/../../../scripts/lib/locale.sh"
world=$1; shift
ip link set lo up
if [ -n "${WORLD_HOSTS:-}" ]; then
  printf '127.0.0.1 localhost\n::1 localhost\n%s\n' "$WORLD_HOSTS" > "$world/hosts"
  mount --bind "$world/hosts" /etc/hosts
fi
if [ -n "${WORLD_CA:-}" ]; then
  mkdir -p "$world/certs"
  cp "$WORLD_CA" "$world/certs/ca-certificates.crt"
  mount --bind "$world/certs" /etc/ssl/certs
fi
if [ -n "${WORLD_PEERS:-}" ]; then
  node "$WORLD_PEERS" "$world" 2>"$world/peers.log" &
  for _ in $(seq 1 100); do [ -e "$world/peers.ready" ] && break; sleep 0.1; done
fi
read -r late_port late_after <<<"${WORLD_LATE:-}"
for port in 4201 4401 4301 4002; do
  if [ "$port" = "${late_port:-}" ]; then
    (sleep "$late_after"; exec node "$here/pages.mjs" "$world/pages/$port" "$port" "$world/report.jsonl") &
  else
    node "$here/pages.mjs" "$world/pages/$port" "$port" "$world/report.jsonl" &
  fi
done
mkdir -p "$world/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$world" > "$world/bin/xdg-open"
chmod +x "$world/bin/xdg-open"
export PATH="$world/bin:$PATH"
. "$here/../../../scripts/lib/display.sh"
start_display
echo "$DISPLAY" > "$world/display"
mkdir -p -m 0700 "$world/tmp"
export LOCALAPPDATA="$world/local" HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime" TMPDIR="$world/tmp"
if [ -n "${WORLD_RELAY:-}" ]; then
  node "$WORLD_RELAY" 9230 "$world/relay.ready" 2>"$world/relay.log" &
  for _ in $(seq 1 100); do [ -e "$world/relay.ready" ] && break; sleep 0.1; done
  export ZORVI_STANDIN_RELAY=9230
fi
runner=()
[ -n "${WORLD_RUNNER:-}" ] && runner=("$WORLD_RUNNER")
if [ -n "${WORLD_PEER_PROGRAM:-}" ]; then
  ip link set lo multicast on
  ip addr add 10.77.0.1/32 dev lo
  ip route add 224.0.0.0/4 dev lo
  # A Windows program reads a path of this machine on Wine's drive for the root.
  drive=
  [ -n "${WORLD_RUNNER:-}" ] && drive=Z:
  # shellcheck disable=SC2086
  "${runner[@]}" "$WORLD_PEER_PROGRAM_BINARY" $WORLD_PEER_PROGRAM --control 4701 --state "$drive$world/peers.json" \
    --ready "$drive$world/peer-program.ready" >"$world/peer-program.log" 2>&1 &
  for _ in $(seq 1 600); do [ -e "$world/peer-program.ready" ] && break; sleep 0.1; done
fi
sleep 0.5
"${runner[@]}" "$ZORVI_BINARY" "$@" >"$world/zorvi.log" 2>&1 &
zorvi=$!
echo "$zorvi" > "$world/zorvi.pid"
if [ -n "${WORLD_SECOND:-}" ]; then
  read -r second_after second_args <<<"$WORLD_SECOND"
  (sleep "$second_after"; "${runner[@]}" "$ZORVI_BINARY" $second_args >"$world/second.log" 2>&1; echo "second exit $?" >> "$world/second.log") &
fi
wait "$zorvi"
code=$?
# A Linux stage two is known by its program file. Under Wine every program's file is Wine's own, but a
# program's own file stays mapped into its process: there it is a process that maps a file of the stage-two
# folder. A restart's launcher runs between the old stage two's end and the new one's start, on a loaded
# machine for a good while, so the world's launcher (`with-launcher`) keeps the world too.
stage_two_pids() {
  local exe pid maps
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    if [ -z "${WORLD_RUNNER:-}" ]; then
      case "$(readlink "$exe" 2>/dev/null)" in
        "$LOCALAPPDATA/Zorvi/Desktop/stage2/"*) echo "$pid" ;;
        "$ZORVI_BINARY") [ "${1:-}" = with-launcher ] && echo "$pid" ;;
      esac
      continue
    fi
    case "$(readlink "$exe" 2>/dev/null)" in */wine*) ;; *) continue ;; esac
    maps=$(cat "/proc/$pid/maps" 2>/dev/null) || continue
    case "$maps" in
      *" $ZORVI_WINEPREFIX/drive_c/users/"*"/AppData/Local/Zorvi/Desktop/stage2/"*) echo "$pid" ;;
      *" $ZORVI_BINARY"*) [ "${1:-}" = with-launcher ] && echo "$pid" ;;
    esac
  done
}
if [ -n "${WORLD_STAGE_TWO:-}" ]; then
  # The world ends once nothing has been seen for a second. Under Wine a new process maps its program only
  # a moment after it starts, on a loaded machine even a second or more, so that a restart's launcher can go
  # unseen: there it ends after three.
  grace=5
  [ -n "${WORLD_RUNNER:-}" ] && grace=15
  misses=0
  while [ ! -e "$world/stop" ] && [ "$misses" -lt "$grace" ]; do
    if [ -n "$(stage_two_pids with-launcher)" ]; then misses=0; else misses=$((misses + 1)); fi
    sleep 0.2
  done
  for pid in $(stage_two_pids); do kill -9 "$pid" 2>/dev/null; done
fi
# The peer program writes its state every tenth of a second: the last of it is let out before it ends.
[ -n "${WORLD_PEER_PROGRAM:-}" ] && sleep 0.5
stop_display
kill $(jobs -p) 2>/dev/null
# On a loaded machine a Linux build's web process can outlive a Zorvi that was ended, and go on writing in
# the world's folders once the test has begun to remove them: the world lasts until every process it started
# has gone (known by the environment it gave them), and ends those that are still there after ten seconds.
# Under Wine the runner's server outlives each world by design and the test ends Wine itself.
world_pids() {
  local environ entry pid
  pids=()
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "LOCALAPPDATA=$world/local" ]; then
        pids+=("$pid")
        break
      fi
    done <"$environ" 2>/dev/null
  done
}
if [ -z "${WORLD_RUNNER:-}" ]; then
  for _ in $(seq 1 50); do
    # Most processes of the machine are not ours to read, or gone by the time they are read; the test does
    # not read this script's errors, so saying so would fill their pipe and stop the world.
    world_pids 2>/dev/null
    [ ${#pids[@]} -eq 0 ] && break
    sleep 0.2
  done
  [ ${#pids[@]} -gt 0 ] && kill -9 "${pids[@]}" 2>/dev/null
fi
echo "exit $code"
