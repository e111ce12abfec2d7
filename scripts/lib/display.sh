# A private X display for tests that open real windows: Xvfb on a free display number with openbox as its
# window manager (placing and focusing windows needs one). Source this file, then:
#   start_display            sets DISPLAY and ZORVI_XVFB_PID / ZORVI_OPENBOX_PID
#   stop_display             stops both, by those pids only
# Engines that follow proxy variables would send loopback traffic elsewhere, so the proxy resolver is off.

start_display() {
  # Xvfb picks the display number itself and writes it once it listens: two tests that start at the same
  # moment can never share a display, as they could when each probed for a free number. It listens only on
  # its socket file, not in the abstract namespace, which is private to a network namespace: a test driving
  # the display from outside its private network would otherwise reach another test's server of that number.
  local number_file n tries
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten local 3>"$number_file" >/dev/null 2>&1 &
  ZORVI_XVFB_PID=$!
  # A loaded machine can take many seconds to bring a server up.
  for tries in $(seq 1 600); do
    read -r n <"$number_file" 2>/dev/null || true
    [ -n "${n:-}" ] && break
    kill -0 "$ZORVI_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  if [ -z "${n:-}" ]; then
    kill "$ZORVI_XVFB_PID" 2>/dev/null || true
    echo "no X display could be started" >&2
    return 1
  fi
  export DISPLAY=":${n}" ZORVI_XVFB_PID
  export GIO_USE_PROXY_RESOLVER=dummy
  openbox >/dev/null 2>&1 &
  ZORVI_OPENBOX_PID=$!
  export ZORVI_OPENBOX_PID
  sleep 0.3
}

stop_display() {
  [ -n "${ZORVI_OPENBOX_PID:-}" ] && kill "$ZORVI_OPENBOX_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && kill "$ZORVI_XVFB_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && wait "$ZORVI_XVFB_PID" 2>/dev/null || true
  unset ZORVI_OPENBOX_PID ZORVI_XVFB_PID
}
