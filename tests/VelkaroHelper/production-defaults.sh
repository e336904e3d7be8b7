#!/bin/sh
# Runs the helper once with its production defaults in a private mount namespace with
# fresh /run and /var/lib: its socket must appear owned by root, and a client that is not
# the installed application must be refused. Needs root; exits 77 (skipped) without it.
# Usage: production-defaults.sh <VelkaroHelper> <peer program>
helper=$1
peer=$2
[ "$(id -u)" = 0 ] || exit 77
unshare --mount --propagation private true 2>/dev/null || exit 77
exec unshare --mount --propagation private sh -c '
  helper=$1 peer=$2
  mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/lib || exit 77
  socket=/run/com.velkaro.app.helper.sock
  "$helper" 2>/dev/null &
  pid=$!
  tries=0
  # Until the socket listens (/proc/net/unix flags it 00010000): a connection to one that
  # is only bound is refused. 1800 tries, 180 s or more: the hang guard of the tests
  # (tests/Support/HangGuard.hpp).
  listening() { grep -q " 00010000 [0-9]* [0-9]* [0-9]* $socket\$" /proc/net/unix; }
  until listening || [ $tries -ge 1800 ]; do sleep 0.1; tries=$((tries + 1)); done
  owner=$(stat -c %u "$socket")
  answer=$("$peer" "$socket")
  kill -TERM $pid
  wait $pid
  status=$?
  echo "owner $owner, stranger: $answer, exit $status"
  [ "$owner" = 0 ] && [ "$answer" = closed ] && [ $status = 0 ]
' sh "$helper" "$peer"
