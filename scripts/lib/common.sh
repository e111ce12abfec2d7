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

# A Wine prefix of this checkout's own for one use (`unit`, `e2e`), named for the checkout and for the
# runner that prepares it, so that ending its server ends no other checkout's run.
checkout_wine_prefix() {
  echo "$HOME/.cache/zorvi/wine-x64-$1-$( (sha256sum "$ZORVI_ROOT/cmake/wine-run.sh"; echo "$ZORVI_ROOT") | sha256sum | cut -c1-16)"
}
