# Shared by the scripts: the checkout's root, logging, and running as root through sudo where needed.
set -euo pipefail
ZORVI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ZORVI_ROOT
# shellcheck source=locale.sh
. "$ZORVI_ROOT/scripts/lib/locale.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zorvi/ccache}"
# Three jobs while people share a machine; CI has one to itself.
ZORVI_JOBS="${ZORVI_JOBS:-$([ "${CI:-}" = true ] && echo $(( $(nproc) > 8 ? 8 : $(nproc) )) || echo 3)}"
export ZORVI_JOBS

say() { printf '\n== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
