# The locale of every script, test world and program they start, whatever the caller's: Wine maps Windows
# file names to Unix ones through the Unix locale, and the C locale cannot hold a name such as "ünï.bin",
# while a caller's own language would change the texts and orders that the tests compare. C.UTF-8 is built
# into Debian's C library, so nothing needs installing for it. Sourced by the scripts (through common.sh),
# cmake/wine-run.sh and the end-to-end worlds.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
