#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build, statically, from Debian 12's own source packages, into a
# prefix outside the checkout: ~/.cache/zorvi/windows-<arch>-<hash of this script>. A changed recipe
# therefore gets a new prefix, and an unchanged one costs nothing: a complete prefix is used as it is.
#
# Sourced: `windows_deps [x64|x86]` fills the prefix if needed and sets ZORVI_WINDOWS_PREFIX.
# Run: `windows-deps.sh [x64|x86]` does the same and prints the prefix.
# Libraries build side by side under one make job server, ZORVI_JOBS jobs in all (3 by default, since the
# machine is shared; CI raises it). Each library's output goes to a log, shown when it fails.
# zlib is Debian's own MinGW build; the header-only libraries are linked into the prefix, so that the cross
# build never searches the build machine's /usr/include.

windows_deps_script="$(realpath "${BASH_SOURCE[0]}")"
windows_deps_libraries=(openssl nghttp2 curl libzip libjpeg-turbo libpng1.6 tiff pugixml fmtlib googletest)

# The order in which libraries must be built: "library: what it needs".
windows_deps_needs() {
  cat <<'EOF'
curl: nghttp2
tiff: libjpeg-turbo
EOF
}

windows_deps_prefix() {
  local arch=${1:-x64} hash
  hash=$(sha256sum "$windows_deps_script" | cut -c1-16)
  echo "$HOME/.cache/zorvi/windows-$arch-$hash"
}

windows_deps() {
  local arch=${1:-x64}
  ZORVI_WINDOWS_PREFIX=$(windows_deps_prefix "$arch")
  export ZORVI_WINDOWS_PREFIX
  [ -f "$ZORVI_WINDOWS_PREFIX/.complete" ] && return 0
  mkdir -p "$(dirname "$ZORVI_WINDOWS_PREFIX")"
  (
    set -euo pipefail
    # Checkouts side by side share the prefix: one fills it while the others wait.
    exec 9>"$ZORVI_WINDOWS_PREFIX.lock"
    flock 9
    [ -f "$ZORVI_WINDOWS_PREFIX/.complete" ] && exit 0
    local start=$SECONDS
    export ZORVI_DEPS_ARCH=$arch
    export ZORVI_DEPS_WORK="$ZORVI_WINDOWS_PREFIX.work"
    echo "windows-deps: building the $arch libraries into $ZORVI_WINDOWS_PREFIX"
    mkdir -p "$ZORVI_WINDOWS_PREFIX" "$ZORVI_DEPS_WORK/logs" "$ZORVI_DEPS_WORK/done"
    deps_fetch_sources
    deps_link_system_libraries
    deps_makefile >"$ZORVI_DEPS_WORK/Makefile"
    if ! make -s -C "$ZORVI_DEPS_WORK" -j "${ZORVI_JOBS:-3}" all; then
      echo "windows-deps: failed; logs in $ZORVI_DEPS_WORK/logs" >&2
      exit 1
    fi
    deps_publish_static_use
    mv "$ZORVI_DEPS_WORK/logs" "$ZORVI_WINDOWS_PREFIX/.logs"
    rm -rf "$ZORVI_DEPS_WORK"
    touch "$ZORVI_WINDOWS_PREFIX/.complete"
    echo "windows-deps: done in $((SECONDS - start)) s"
  )
}

# Sources come through a private source list made from the machine's own Debian entry, with the release
# suite alone: the same archive the machine installs from, without touching the system's apt state.
deps_fetch_sources() {
  local apt="$ZORVI_DEPS_WORK/apt" uri
  [ -f "$ZORVI_DEPS_WORK/src/.fetched" ] && return 0
  uri=$(deps_debian_uri)
  [ -n "$uri" ] || { echo "windows-deps: no Debian entry among the apt sources" >&2; return 1; }
  mkdir -p "$apt/parts" "$apt/lists/partial" "$ZORVI_DEPS_WORK/src"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
    "$uri" /usr/share/keyrings/debian-archive-keyring.gpg >"$apt/parts/debian-src.sources"
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update >"$ZORVI_DEPS_WORK/logs/sources.log" 2>&1 &&
    (cd "$ZORVI_DEPS_WORK/src" && apt-get "${options[@]}" -qq source "${windows_deps_libraries[@]}") \
      >>"$ZORVI_DEPS_WORK/logs/sources.log" 2>&1 ||
    { tail -20 "$ZORVI_DEPS_WORK/logs/sources.log" >&2; return 1; }
  touch "$ZORVI_DEPS_WORK/src/.fetched"
}

# The archive address of the first entry for the bookworm suite, from deb822 or one-line source lists.
deps_debian_uri() {
  local f uris
  uris=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v RS= '/(^|\n)Suites:([^\n]* )?bookworm( |\n|$)/ {
        if (match($0, /(^|\n)URIs: *[^ \n]+/)) { s = substr($0, RSTART, RLENGTH); sub(/.*URIs: */, "", s); print s; exit }
      }' "$f"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { if ($(i + 1) == "bookworm") print $i; break } }'
  ) || true
  echo "${uris%%$'\n'*}"
}

deps_triple() {
  case "$ZORVI_DEPS_ARCH" in
    x64) echo x86_64-w64-mingw32 ;;
    x86) echo i686-w64-mingw32 ;;
    *) echo "windows-deps: unknown architecture $ZORVI_DEPS_ARCH" >&2; return 1 ;;
  esac
}

deps_link_system_libraries() {
  local p=$ZORVI_WINDOWS_PREFIX sys f
  sys="/usr/$(deps_triple)"
  mkdir -p "$p/include" "$p/lib/pkgconfig" "$p/share/cmake/nlohmann_json"
  # Only the static zlib: an import library beside it would make the programs need zlib1.dll.
  for f in include/zlib.h include/zconf.h lib/libz.a; do ln -sfn "$sys/$f" "$p/$f"; done
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: %s\n%s\nLibs: %s\nCflags: %s\n' \
    "$p" "zlib compression library" "$(grep '^Version:' "$sys/lib/pkgconfig/zlib.pc")" '-L${libdir} -lz' \
    '-I${includedir}' >"$p/lib/pkgconfig/zlib.pc"
  for f in nlohmann asio asio.hpp; do ln -sfn "/usr/include/$f" "$p/include/$f"; done
  for f in /usr/share/cmake/nlohmann_json/*.cmake; do ln -sfn "$f" "$p/share/cmake/nlohmann_json/"; done
}

# One rule for each library; the recipes' `+` hands them the job server.
deps_makefile() {
  local lib needs
  printf 'all: %s\n' "$(printf 'done/%s ' "${windows_deps_libraries[@]}")"
  for lib in "${windows_deps_libraries[@]}"; do
    needs=$(windows_deps_needs | awk -F': ' -v l="$lib" '$1 == l { print $2 }')
    printf 'done/%s: %s\n\t+@bash %q build %s && touch $@\n' "$lib" \
      "$(for n in $needs; do printf 'done/%s ' "$n"; done)" "$windows_deps_script" "$lib"
  done
}

# Builds one library from its unpacked source into the prefix; run by the generated makefile.
deps_build() {
  local lib=$1 log="$ZORVI_DEPS_WORK/logs/$1.log" src
  src=$(find "$ZORVI_DEPS_WORK/src" -mindepth 1 -maxdepth 1 -type d -name "$lib-*" | head -1)
  echo "windows-deps: $lib"
  rm -rf "$ZORVI_DEPS_WORK/build/$lib"
  mkdir -p "$ZORVI_DEPS_WORK/build/$lib"
  if ! (cd "$ZORVI_DEPS_WORK/build/$lib" && "build_${lib//[-.]/_}" "$src") >"$log" 2>&1; then
    echo "windows-deps: $lib failed:" >&2
    tail -40 "$log" >&2
    return 1
  fi
}

# Configures a CMake project for the prefix with the project's own toolchain file, then builds and
# installs it under the job server.
deps_cmake() {
  local src=$1
  shift
  cmake -S "$src" -B . -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$ZORVI_ROOT/cmake/mingw-$ZORVI_DEPS_ARCH.cmake" \
    -DZORVI_WINDOWS_PREFIX="$ZORVI_WINDOWS_PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$ZORVI_WINDOWS_PREFIX" -DCMAKE_INSTALL_LIBDIR:PATH=lib \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
    make && make install
}

build_openssl() {
  local triple target=mingw64
  triple=$(deps_triple) || return 1
  [ "$ZORVI_DEPS_ARCH" = x86 ] && target=mingw
  "$1/Configure" "$target" no-shared no-module no-tests --prefix="$ZORVI_WINDOWS_PREFIX" --libdir=lib \
    CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" &&
    make build_libs && make install_dev
}

build_nghttp2() {
  deps_cmake "$1" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DHAVE_CLOCK_GETTIME=0
}

build_curl() {
  deps_cmake "$1" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
}

build_libzip() {
  deps_cmake "$1" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_libjpeg_turbo() {
  deps_cmake "$1" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_libpng1_6() {
  deps_cmake "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF
}

build_tiff() {
  deps_cmake "$1" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Djpeg=ON -Dzlib=ON
}

build_pugixml() {
  deps_cmake "$1" -DPUGIXML_BUILD_TESTS=OFF
}

build_fmtlib() {
  deps_cmake "$1" -DFMT_DOC=OFF -DFMT_TEST=OFF
}

build_googletest() {
  deps_cmake "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Every library in the prefix is static, so what a package lists as private is needed by every program
# that links it, and so is the definition that makes its header declare static symbols instead of imports.
deps_publish_static_use() {
  local pc name define
  for pc in "$ZORVI_WINDOWS_PREFIX"/lib/pkgconfig/*.pc; do
    [ -L "$pc" ] && continue
    name=$(basename "$pc" .pc)
    define=$(deps_static_define "$name")
    awk -v define="$define" '
      /^Libs\.private:/ { sub(/^Libs\.private:/, ""); libs = libs $0; next }
      /^Requires\.private:/ { sub(/^Requires\.private:/, ""); reqs = reqs $0; next }
      { lines[++n] = $0 }
      END {
        for (i = 1; i <= n; i++) {
          line = lines[i]
          if (line ~ /^Libs:/) line = line libs
          if (line ~ /^Cflags:/ && define != "") line = line " -D" define
          if (line ~ /^Requires:/) { line = line (line ~ /^Requires: *$/ || reqs == "" ? "" : ",") reqs; reqs_done = 1 }
          print line
        }
        if (!reqs_done && reqs != "") print "Requires:" reqs
      }' "$pc" >"$pc.tmp" && mv "$pc.tmp" "$pc"
  done
}

deps_static_define() {
  case "$1" in
    libzip) echo ZIP_STATIC ;;
    libcurl) echo CURL_STATICLIB ;;
    libnghttp2) echo NGHTTP2_STATICLIB ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  # shellcheck source=common.sh
  . "$(dirname "$windows_deps_script")/common.sh"
  if [ "${1:-}" = build ]; then
    deps_build "$2"
  else
    windows_deps "${1:-x64}"
    echo "$ZORVI_WINDOWS_PREFIX"
  fi
fi
