#!/usr/bin/env bash
# scripts/chat run inside tmux (a session of the test's own tmux server, on a
# socket of its own): it opens its three nodes in new windows of that session,
# each a door that finds the exchange service, and says that nodeweaver keeps running and how to
# stop it; stopping it that way works.
#
#   chat_script_test.sh <build dir> <source dir>
#
# Exit 77 (skipped) without tmux or without the built programs.
set -uo pipefail
build=$1
source=$2
command -v tmux >/dev/null || { echo "SKIPPED: tmux is missing"; exit 77; }
for program in 'GBNET!' gbnet nodeweaver 'GBNT!QST' 'GBNT!ACT'; do
  [ -x "$build/bin/$program" ] || { echo "SKIPPED: $build/bin/$program not built"; exit 77; }
done

tmp=$(mktemp -d)
# The service's sockets in $tmp/nw, or directly under /tmp when a socket's path there would be
# too long (socket_dir takes at most 96 characters).
sockets=""
nw=$tmp/nw
if [ ${#nw} -gt 96 ]; then
  sockets=$(mktemp -d /tmp/gbnw-XXXXXX)
  nw=$sockets/nw
fi
server=gbnet-chat-test-$$
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null
  [ -s "$tmp/pid" ] && kill "$(cat "$tmp/pid")" 2>/dev/null
  rm -rf "$tmp"
  [ -n "$sockets" ] && rm -rf "$sockets"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The script's build tree: links to the built programs, newer than every
# source, so the script builds nothing.
mkdir -p "$tmp/build/bin"
for program in "$build"/bin/*; do ln -s "$program" "$tmp/build/bin/$(basename "$program")"; done

# The script in the first window of a session, on that window's terminal as a
# sysop runs it; what it says is read from the window.
tmux -L "$server" -f /dev/null new-session -d -s chat -x 200 -y 30 \
  "GBNET_BUILD=$tmp/build GBNET_DATA=$tmp/data NODEWEAVER_DIR=$nw $source/scripts/chat; echo \$? >$tmp/status; sleep 600"
for _ in $(seq 1 300); do
  [ -s "$tmp/status" ] && break
  sleep 0.1
done
out=$(tmux -L "$server" capture-pane -p -J -t chat:0 2>/dev/null | sed 's/ *$//')
[ "$(cat "$tmp/status" 2>/dev/null)" = 0 ] || fail "scripts/chat ended with $(cat "$tmp/status" 2>/dev/null): $out"
pid=$(sed -n 's/^nodeweaver (pid \([0-9]*\)) keeps running after the chat ends, for the next one; stop it with: kill \([0-9]*\)$/\1 \2/p' <<<"$out")
read -r pid stop <<<"$pid"
[ -n "${pid:-}" ] && [ "$pid" = "${stop:-}" ] || fail "no word of the running nodeweaver in: $out"
echo "${pid:-}" >"$tmp/pid"
grep -qx 'opened nodes 1 to 3 in new windows of this tmux session (node1 ... node3)' <<<"$out" ||
  fail "no word of the new windows in: $out"

windows=$(tmux -L "$server" list-windows -t chat -F '#{window_name}' | sort | tr '\n' ' ')
for n in 1 2 3; do
  grep -qw "node$n" <<<"$windows" || fail "no window node$n (windows: $windows)"
done
# Each window is a door that found the service.
for n in 1 2 3; do
  shown=""
  for _ in $(seq 1 100); do
    shown=$(tmux -L "$server" capture-pane -p -t "chat:node$n" 2>/dev/null)
    grep -q 'Found Nodeweaver! Version' <<<"$shown" && break
    sleep 0.1
  done
  grep -q 'Found Nodeweaver! Version' <<<"$shown" || fail "window node$n shows no door with the service: $shown"
done
[ -S "$nw/int-66" ] || fail "nodeweaver serves no socket in $nw"

# Stopped as the script says.
if [ -n "${pid:-}" ]; then
  kill "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$pid" 2>/dev/null || fail "nodeweaver $pid still runs after kill $pid"
fi

((failures)) && { echo "$failures check(s) failed"; exit 1; }
echo "chat script checks passed"
exit 0
