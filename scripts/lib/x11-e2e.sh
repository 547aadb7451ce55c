# Shared by the end-to-end scripts that drive a program's windows in a
# virtual X server. The caller sets WORK (a scratch folder), SHOTS (where
# screenshots go), E2E_NAME (the program's name in messages), defines fail(),
# and keeps the program's process id in KOVA_PID. E2E_SHOT_ROOT=1 takes
# screenshots of the whole screen (a box together with the window below it).

# Starts Xvfb (1024x768) and exports DISPLAY. -noreset: a server that resets
# when its last client ends refuses connections meanwhile, and the next
# program start of a script would fail.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$WORK/display")"
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}

# A screenshot of window ID (or of the screen) into $SHOTS/NAME.
shoot() {
  local id=$1 name=$2
  if [ "${E2E_SHOT_ROOT:-0}" = 1 ]; then id=root; fi
  import -window "$id" "$SHOTS/$name" 2>/dev/null || true
}

# The id of a visible window whose name matches, at least WIDTH wide, other
# than window EXCEPT; waits up to 60 s.
wait_window() {
  local name=$1 width=${2:-0} except=${3:-none}
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      [ "$id" = "$except" ] && continue
      local w
      w=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^WIDTH=//p')
      if [ -n "$w" ] && [ "$w" -ge "$width" ]; then echo "$id"; return 0; fi
    done
    kill -0 "$KOVA_PID" 2>/dev/null || fail "$E2E_NAME ended while waiting for \"$name\""
    sleep 0.1
  done
  fail "no window \"$name\""
}

# A message box (caption only, narrower than the main window, whose id is in
# $main when it is open): answered with Enter, after a screenshot when named.
answer_box() {
  local id
  id=$(wait_window '^KOVA×AES$' 0 "${main:-none}")
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  if [ -n "${1:-}" ]; then sleep 0.3; shoot "$id" "$1"; fi
  xdotool key Return 2>/dev/null || true
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^KOVA×AES$' 2>/dev/null | grep -qx "$id" || return 0
    sleep 0.1
  done
  fail "the box was not answered"
}

# Waits up to 60 s for the program to end; its exit status.
wait_exit() {
  for _ in $(seq 600); do kill -0 "$KOVA_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$KOVA_PID" 2>/dev/null && fail "$E2E_NAME did not end"
  local rc=0
  wait "$KOVA_PID" || rc=$?
  KOVA_PID=""
  return "$rc"
}
