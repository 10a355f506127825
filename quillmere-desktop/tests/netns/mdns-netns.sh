#!/bin/bash
# Runs the discovery test program inside private network, mount, PID and UTS namespaces that
# have their own D-Bus system bus and avahi-daemon on a veth pair, so that no mDNS packet ever
# reaches a real network.
#
#   mdns-netns.sh TEST_PROGRAM [GTEST ARGS...]
#
# Needs root (unshare) and the packages dbus, avahi-daemon, avahi-utils and iproute2. Exits 77
# (a skip for CTest) when namespaces cannot be made here. Everything inside dies with the script.
set -eu
export PATH="$PATH:/usr/sbin:/sbin"

if [ "${QM_IN_NS:-}" != 1 ]; then
  for tool in unshare ip dbus-daemon avahi-daemon avahi-browse avahi-publish timeout; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh lists it)"
      exit 77
    fi
  done
  if ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: private network namespaces are not permitted here (the mDNS test needs root)"
    exit 77
  fi
  exec timeout -s KILL "${QM_NS_TIMEOUT:-100}" \
    unshare --net --mount --pid --uts --fork --mount-proc --kill-child \
    env QM_IN_NS=1 "$0" "$@"
fi

program=$1
shift
conf=$(mktemp -d)
cat >"$conf/avahi-daemon.conf" <<'CONF'
[server]
host-name=qm-test-host
use-ipv4=yes
use-ipv6=no
allow-interfaces=qm0
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
# A private /run: the host's D-Bus and avahi sockets stay out of reach and untouched.
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up
ip link add qm0 type veth peer name qm0p
ip link set qm0p up
ip link set qm0 multicast on up
ip addr add 192.168.77.1/24 dev qm0
dbus-daemon --system --fork

# First without a daemon: starting discovery must fail cleanly.
"$program" --gtest_filter='MdnsWithoutDaemon.*' "$@"

avahi-daemon -f "$conf/avahi-daemon.conf" --no-chroot -D
for _ in $(seq 50); do avahi-daemon -c 2>/dev/null && break; sleep 0.1; done
"$program" --gtest_filter='-MdnsWithoutDaemon.*' "$@"
