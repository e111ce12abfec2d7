# A private X display for tests that open real windows: Xvfb on a free display number with openbox as its
# window manager (placing and focusing windows needs one). Source this file, then:
#   start_display            sets DISPLAY, ZORVI_XVFB_PID / ZORVI_OPENBOX_PID and the number's lock
#   stop_display             stops both, by those pids only
# Engines that follow proxy variables would send loopback traffic elsewhere, so the proxy resolver is off.

start_display() {
  # Each display number is taken under a lock of ours, held while the display lives, so that two tests
  # starting at once never try the same number. That matters: an X server that finds its number taken
  # learns it only after it has replaced the other server's socket file, and removes that file as it
  # gives up, which leaves the other server unreachable. The server listens only on its socket file, not
  # in the abstract namespace, which is private to a network namespace: a test driving the display from
  # outside its private network would otherwise reach another test's server of that number.
  local locks=/tmp/.zorvi-displays n tries
  mkdir -p "$locks" 2>/dev/null || true
  for n in $(seq 20 220); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    exec {ZORVI_DISPLAY_LOCK}>"$locks/$n" || continue
    if ! flock -n "$ZORVI_DISPLAY_LOCK"; then
      exec {ZORVI_DISPLAY_LOCK}>&-
      continue
    fi
    [ ! -e "/tmp/.X${n}-lock" ] || { exec {ZORVI_DISPLAY_LOCK}>&-; continue; }
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -nolisten local >/dev/null 2>&1 {ZORVI_DISPLAY_LOCK}>&- &
    ZORVI_XVFB_PID=$!
    # A loaded machine can take many seconds to bring a server up.
    for tries in $(seq 1 600); do
      [ -S "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$ZORVI_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$ZORVI_XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n" ZORVI_XVFB_PID ZORVI_DISPLAY_LOCK
      export GIO_USE_PROXY_RESOLVER=dummy
      openbox >/dev/null 2>&1 &
      ZORVI_OPENBOX_PID=$!
      export ZORVI_OPENBOX_PID
      sleep 0.3
      return 0
    fi
    kill "$ZORVI_XVFB_PID" 2>/dev/null || true
    wait "$ZORVI_XVFB_PID" 2>/dev/null || true
    exec {ZORVI_DISPLAY_LOCK}>&-
  done
  unset ZORVI_XVFB_PID ZORVI_DISPLAY_LOCK
  echo "no X display could be started" >&2
  return 1
}

stop_display() {
  [ -n "${ZORVI_OPENBOX_PID:-}" ] && kill "$ZORVI_OPENBOX_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && kill "$ZORVI_XVFB_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && wait "$ZORVI_XVFB_PID" 2>/dev/null || true
  # The number is free again once its server has gone.
  [ -n "${ZORVI_DISPLAY_LOCK:-}" ] && eval "exec ${ZORVI_DISPLAY_LOCK}>&-" || true
  unset ZORVI_OPENBOX_PID ZORVI_XVFB_PID ZORVI_DISPLAY_LOCK
}
