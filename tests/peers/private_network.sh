#!/bin/sh
# Runs a command in a network of its own: loopback up and carrying multicast, with one more address for
# simulated devices and a link without multicast for a host that is not on the local link, so that
# nothing the command sends can leave the machine.
# Usage: unshare -rn tests/peers/private_network.sh COMMAND...
set -e
ip link set lo up
ip link set lo multicast on
ip addr add 10.77.0.1/32 dev lo
ip route add 224.0.0.0/4 dev lo
# A link that carries no multicast, whose address plays a host beyond this network's link.
ip link add far type bridge
ip link set far multicast off up
ip addr add 192.0.2.1/24 dev far
# A link-local address on loopback, for devices reached by a scoped address.
ip addr add fe80::1/64 dev lo nodad
ZORVI_LOOPBACK_INDEX=$(ip -o link show lo | cut -d: -f1)
ZORVI_FAR_INDEX=$(ip -o link show far | cut -d: -f1)
export ZORVI_LOOPBACK_INDEX ZORVI_FAR_INDEX
export ZORVI_PRIVATE_NETWORK=1
exec "$@"
