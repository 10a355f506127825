#!/bin/bash
# Runs the link-local test program as two computers joined by a cable that have IPv6 link-local
# addresses only: the program in a private network namespace of its own (the sender's side, its
# end of a veth pair named qs0) and a second one, "recv", for the receiver (its end named qr0,
# beside qr1, one end of a second veth pair with a link-local address that leads nowhere). No IPv4 address,
# no mDNS, nothing that reaches a real network.
#
#   link-local-netns.sh TEST_PROGRAM [GTEST ARGS...]
#
# Needs root (unshare) and iproute2. Exits 77 (a skip for CTest) when namespaces cannot be made
# here. Everything inside dies with the script.
set -eu
export PATH="$PATH:/usr/sbin:/sbin"

if [ "${QM_IN_NS:-}" != 1 ]; then
  for tool in unshare ip sysctl timeout; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh lists it)"
      exit 77
    fi
  done
  if ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: private network namespaces are not permitted here (the test needs root)"
    exit 77
  fi
  exec timeout -s KILL "${QM_NS_TIMEOUT:-100}" \
    unshare --net --mount --pid --fork --mount-proc --kill-child \
    env QM_IN_NS=1 "$0" "$@"
fi

program=$1
shift
# A private /run for `ip netns`: the host's stays untouched.
mount -t tmpfs tmpfs /run
mkdir -p /run/netns
ip netns add recv
ip link add qs0 type veth peer name qr0 netns recv
ip netns exec recv ip link add qr1 type veth peer name qr1p
# Addresses usable at once, without duplicate address detection's second of waiting.
sysctl -qw net.ipv6.conf.qs0.accept_dad=0
ip netns exec recv sysctl -qw net.ipv6.conf.qr0.accept_dad=0 net.ipv6.conf.qr1.accept_dad=0 \
  net.ipv6.conf.qr1p.accept_dad=0
ip link set lo up
ip link set qs0 up
ip netns exec recv ip link set lo up
ip netns exec recv ip link set qr1 up
ip netns exec recv ip link set qr1p up
ip netns exec recv ip link set qr0 up
for _ in $(seq 50); do
  if ip -6 addr show dev qs0 scope link | grep -q inet6 &&
    ip netns exec recv ip -6 addr show dev qr0 scope link | grep -q inet6; then
    break
  fi
  sleep 0.1
done
exec "$program" "$@"
