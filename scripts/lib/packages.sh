# Installs the Debian 12 packages that building, testing and running need. Quiet when all are there.
# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zorvi_packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format git ca-certificates python3 locales
  nlohmann-json3-dev libfmt-dev libasio-dev libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libzip-dev libpugixml-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev nasm dpkg-dev bzip2 xz-utils
  wine wine64
  xvfb xauth openbox xdotool unzip zip chromium
  poppler-utils qpdf libtiff-tools imagemagick pngcheck libjpeg-turbo-progs python3-botocore
  curl libxml2-utils iproute2
  clang-16 libclang-rt-16-dev clang-tidy-16
)

# A locale that writes numbers with a decimal comma, in which a test checks that number text ignores the
# process locale. Debian's `locales` package makes it; nothing else here uses it.
zorvi_comma_locale=de_DE.UTF-8

install_packages() {
  local missing=()
  local p
  for p in "${zorvi_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Node may come from another packaging that bundles npm; only a missing command asks for Debian's.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    say "Installing ${missing[*]}, with what they need"
    echo "packages: reading the package lists"
    as_root apt-get update -qq
    install_package_list "${missing[@]}"
  fi
  make_comma_locale
}

# Installs the packages, saying first how many come and how much they take, then how far it has come at
# each twentieth of the download and of the installation: on a fresh machine this is a thousand packages and
# some minutes. Fails when apt-get fails.
install_package_list() {
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get install --no-install-recommends)
  as_root "${apt[@]}" --assume-no "$@" 2>/dev/null |
    sed -n -E 's/^([0-9]+ upgraded, ([0-9]+) newly installed.*)$/packages: \2 to install/p; s/^Need to get (.*) of archives\.$/packages: \1 to download/p; s/^After this operation, (.*) of additional disk space will be used\.$/packages: \1 of disk once installed/p' || true
  # apt-get's status lines come on standard output beside its own quiet text, which is dropped; its errors
  # stay on standard error.
  as_root "${apt[@]}" -y -qq -o APT::Status-Fd=1 "$@" |
    awk -F: '
      $1 == "dlstatus" || $1 == "pmstatus" {
        # A package name may hold a colon before its architecture: the share done is the first number.
        for (i = 3; i <= NF && $i !~ /^[0-9.]+$/; i++) {}
        phase = $1 == "dlstatus" ? "downloading" : "installing"
        step = int($i / 5)
        if (phase != last_phase || step > last_step) {
          printf "packages: %s, %d%%\n", phase, step * 5
          fflush()
          last_phase = phase
          last_step = step
        }
      }'
}

make_comma_locale() {
  local name=${zorvi_comma_locale%.UTF-8}.utf8
  locale -a 2>/dev/null | grep -qx "$name" && return 0
  say "Making the locale $zorvi_comma_locale, for the test that number text ignores the locale"
  if grep -q "^# *$zorvi_comma_locale UTF-8\$" /etc/locale.gen; then
    as_root sed -i "s/^# *\\($zorvi_comma_locale UTF-8\\)\$/\\1/" /etc/locale.gen
  elif ! grep -q "^$zorvi_comma_locale UTF-8\$" /etc/locale.gen; then
    echo "$zorvi_comma_locale UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen >/dev/null
}
