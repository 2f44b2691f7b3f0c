#!/bin/sh
# Installs the Debian packages that are missing for one purpose:
#   scripts/deps.sh run    building, installing and running the program
#   scripts/deps.sh test   that, and the tests, the benchmark and the package
set -eu

# nlohmann-json3-dev: quorvin-kb, built with the program, reads and writes
# JSON through it.
run="cmake g++ make libncurses-dev nlohmann-json3-dev ncurses-base"
# pkgconf: the build then finds curses the preferred way. tmux and procps:
# the terminal tests. mandoc: the man page lint. dpkg-dev: cpack's
# dependency scan for the Debian package; lintian: the package's check.
# clang and its runtime: the fuzz
# targets (libFuzzer). strace and util-linux: the fault tests make system
# calls fail and run as another user, and quorvin-kb is signalled at a
# chosen write. systemd: systemd-socket-activate serves the program on a
# port as the socket units do, and systemd-analyze verifies the units, rates
# their sandbox and lists the system calls the service allows; man-db: the
# verification looks up the units' man page. socat: one of the clients that
# talk to the served program.
test="$run pkgconf libgtest-dev libbenchmark-dev tmux procps mandoc dpkg-dev lintian
  clang libclang-rt-14-dev strace util-linux systemd man-db socat"

case "${1:-}" in
  run) need="$run" ;;
  test) need="$test" ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=""
for pkg in $need; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "These Debian packages are missing and there is no sudo:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
