# A private X display for tests that open real windows: Xvfb on a free display number with openbox as its
# window manager (placing and focusing windows needs one). Source this file, then:
#   start_display            sets DISPLAY and ZORVI_XVFB_PID / ZORVI_OPENBOX_PID
#   stop_display             stops both, by those pids only
# Engines that follow proxy variables would send loopback traffic elsewhere, so the proxy resolver is off.

start_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
    Xvfb ":${n}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    ZORVI_XVFB_PID=$!
    local tries
    for tries in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X${n}" ] && break
      kill -0 "$ZORVI_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X${n}" ] && kill -0 "$ZORVI_XVFB_PID" 2>/dev/null; then
      export DISPLAY=":${n}" ZORVI_XVFB_PID
      export GIO_USE_PROXY_RESOLVER=dummy
      openbox >/dev/null 2>&1 &
      ZORVI_OPENBOX_PID=$!
      export ZORVI_OPENBOX_PID
      sleep 0.3
      return 0
    fi
    kill "$ZORVI_XVFB_PID" 2>/dev/null || true
  done
  echo "no free X display" >&2
  return 1
}

stop_display() {
  [ -n "${ZORVI_OPENBOX_PID:-}" ] && kill "$ZORVI_OPENBOX_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && kill "$ZORVI_XVFB_PID" 2>/dev/null || true
  [ -n "${ZORVI_XVFB_PID:-}" ] && wait "$ZORVI_XVFB_PID" 2>/dev/null || true
  unset ZORVI_OPENBOX_PID ZORVI_XVFB_PID
}
