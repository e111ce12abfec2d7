#!/bin/sh
# Runs a command in a network of its own: loopback up and carrying multicast, with one more address for
# simulated devices, so that nothing the command sends can leave the machine.
# Usage: unshare -rn tests/peers/private_network.sh COMMAND...
set -e
ip link set lo up
ip link set lo multicast on
ip addr add 10.77.0.1/32 dev lo
ip route add 224.0.0.0/4 dev lo
export ZORVI_PRIVATE_NETWORK=1
exec "$@"
