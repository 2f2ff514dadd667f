#!/usr/bin/env bash
# Builds the third-party libraries of the Windows core as static x86_64-w64-mingw32 libraries, from
# Debian's own source packages, into a prefix cached outside the checkout:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/ombrin/mingw-deps/<key>
#
# where <key> hashes the source package versions, the cross toolchain's package versions, this
# script and cmake/toolchain-mingw64.cmake. A run whose prefix already exists only prints it.
# The prefix is built in a temporary folder and renamed into place when complete, so a killed run
# never leaves a half prefix behind. Progress goes to standard error; the last line on standard
# output is the prefix path:
#
#   prefix=$(scripts/mingw-deps.sh | tail -n 1)
#
# Libraries: zlib, libsodium, curl (schannel TLS, zlib), libarchive (zlib only), googletest and
# googlemock, nlohmann-json (headers and CMake package).
#
# Environment: OMBRIN_MINGW_CACHE overrides the cache folder; OMBRIN_MINGW_APT_UPDATE=1 refreshes
# apt's package lists first (to pick up new source versions).
set -euo pipefail
shopt -s inherit_errexit

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain="$(cd "$here/.." && pwd)/cmake/toolchain-mingw64.cmake"
script="$here/$(basename "${BASH_SOURCE[0]}")"
triple=x86_64-w64-mingw32
cache_root="${OMBRIN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrin/mingw-deps}"
jobs=2

# Debian source packages, in build order.
sources=(zlib libsodium curl libarchive googletest nlohmann-json3)
# Build tools (Debian binary packages).
tools=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
       mingw-w64-x86-64-dev wine64 wine dpkg-dev autoconf automake libtool pkg-config make
       cmake ninja-build file)
# Their versions go into the cache key: a new compiler or CRT means new libraries.
keyed_tools=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             mingw-w64-x86-64-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
apt_get=($SUDO env DEBIAN_FRONTEND=noninteractive nice -n 19 apt-get -qq -o DPkg::Lock::Timeout=600)

say() { printf '%s\n' "$*" >&2; }
die() { say "mingw-deps: $*"; exit 1; }

apt_update() {
  local try
  for try in 1 2 3 4 5; do
    if "${apt_get[@]}" update >/dev/null 2>&1; then return 0; fi
    say "mingw-deps: apt-get update failed (another apt running?), retrying"
    sleep 20
  done
  "${apt_get[@]}" update >&2
}

# --- Build tools ---------------------------------------------------------------------------------

installed=" $({ dpkg-query -W -f='${db:Status-Abbrev}=${Package} ' "${tools[@]}" 2>/dev/null || true; } | sed 's/ii =//g') "
missing=()
for pkg in "${tools[@]}"; do
  [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done
updated=0
if [ "${OMBRIN_MINGW_APT_UPDATE:-0}" = 1 ]; then apt_update; updated=1; fi
if [ "${#missing[@]}" -gt 0 ]; then
  say "mingw-deps: installing ${missing[*]}"
  [ "$updated" = 1 ] || { apt_update; updated=1; }
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Source package access ----------------------------------------------------------------------
# The image lists Debian's archives as binary-only ("Types: deb"). Mirror each Debian entry of this
# release (and its -updates and -security suites) as deb-src, with the same URIs, components and
# keyring, in a file of our own. Entries that already have a deb-src twin are left alone.

codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release"
src_list=/etc/apt/sources.list.d/ombrin-deb-src.sources

deb_src_entries() {
  local files=()
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] && files+=("$f")
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  awk -v suites="$codename $codename-updates $codename-security" '
    BEGIN { n = split(suites, s, " "); for (i = 1; i <= n; i++) wanted[s[i]] = 1 }
    function add(type, uri, suite, comps, key) {
      sub(/\/+$/, "", uri)
      if (type == "deb-src") { have[uri " " suite] = 1; return }
      if (type != "deb" || !(suite in wanted)) return
      id = uri " " suite
      if (id in seen) return
      seen[id] = 1; order[++count] = id; comp[id] = comps; keyring[id] = key; base[id] = uri; rel[id] = suite
    }
    function flush(   t, u, sx, i, j, nt, nu, ns, tt, uu, ss) {
      if (stanza && tolower(f["enabled"]) != "no") {
        nt = split(f["types"], tt, " "); nu = split(f["uris"], uu, " "); ns = split(f["suites"], ss, " ")
        for (t = 1; t <= nt; t++) for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
          add(tt[t], uu[i], ss[j], f["components"], f["signed-by"])
      }
      delete f; stanza = 0; last = ""
    }
    FNR == 1 { flush(); deb822 = (FILENAME ~ /\.sources$/) }
    deb822 {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]/) { next }  # continuation lines (inline keys) are not needed here
      k = tolower($0); sub(/:.*/, "", k); v = $0; sub(/^[^:]*:[ \t]*/, "", v); sub(/[ \t]+$/, "", v)
      f[k] = v; stanza = 1; next
    }
    {
      sub(/#.*/, ""); if (NF < 3) next
      type = $1; opts = ""; i = 2
      if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
      key = ""
      if (match(opts, /signed-by=[^] ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
      uri = $i; suite = $(i + 1); comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
      add(type, uri, suite, comps, key)
    }
    END {
      flush()
      print "# Source packages for scripts/mingw-deps.sh (mirrors the binary entries of this release)."
      for (k = 1; k <= count; k++) {
        id = order[k]; if (id in have) continue
        printf "\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", base[id], rel[id], comp[id]
        if (keyring[id] != "") printf "Signed-By: %s\n", keyring[id]
      }
    }' "${files[@]}"
}

wanted_list=$(deb_src_entries)
if ! grep -q '^Types: deb-src' <<<"$wanted_list"; then
  # Every Debian entry already has deb-src (or none exists): our file is not needed.
  if [ -e "$src_list" ]; then $SUDO rm -f "$src_list"; apt_update; updated=1; fi
elif [ "$(cat "$src_list" 2>/dev/null)" != "$wanted_list" ]; then
  say "mingw-deps: adding deb-src entries in $src_list"
  printf '%s\n' "$wanted_list" | $SUDO tee "$src_list" >/dev/null
  apt_update; updated=1
fi

# The exact source files apt would fetch now (names, sizes and checksums): the heart of the key.
source_uris() { apt-get -qq source --print-uris --only-source "${sources[@]}" 2>/dev/null; }
if ! uris=$(source_uris) || [ -z "$uris" ]; then
  [ "$updated" = 1 ] && die "apt cannot find the source packages: ${sources[*]}"
  apt_update; updated=1
  uris=$(source_uris) || die "apt cannot find the source packages: ${sources[*]}"
fi
dscs=$(awk '$2 ~ /\.dsc$/ { print $2 }' <<<"$uris")

# --- Cache key ----------------------------------------------------------------------------------

manifest=$(
  printf 'sources:\n'; awk '{ print "  " $2, $3, $4 }' <<<"$uris" | sort
  printf 'toolchain packages:\n'; dpkg-query -W -f='  ${Package} ${Version}\n' "${keyed_tools[@]}"
  printf 'script: %s\n' "$(sha256sum <"$script" | cut -d' ' -f1)"
  printf 'toolchain file: %s\n' "$(sha256sum <"$toolchain" | cut -d' ' -f1)"
)
key=$(printf '%s\n' "$manifest" | sha256sum | cut -c1-16)
prefix="$cache_root/$key"

if [ -f "$prefix/ombrin-mingw-deps.txt" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

# --- Build --------------------------------------------------------------------------------------

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
if ! flock -n 9; then
  say "mingw-deps: waiting for another run to finish"
  flock 9
fi
if [ -f "$prefix/ombrin-mingw-deps.txt" ]; then  # built by the run we waited for
  printf '%s\n' "$prefix"
  exit 0
fi
# Holding the lock, any temporary folder is a leftover of a run that was killed.
rm -rf "$cache_root"/.stage-* "$cache_root"/.work-*
stage="$cache_root/.stage-$key-$$"
work="$cache_root/.work-$key-$$"
mkdir -p "$stage" "$work/logs"
current_log=""
child=""
kill_tree() {  # kill_tree PID: ends PID and everything it started
  local p
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$p"; done
  kill -TERM "$1" 2>/dev/null || true
}
finish() {
  local rc=$?
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then kill_tree "$child"; wait "$child" 2>/dev/null || true; fi
  rm -rf "$stage"
  if [ "$rc" -ne 0 ]; then
    if [ "$rc" -eq 130 ] || [ "$rc" -eq 143 ]; then
      say "" "mingw-deps: stopped"
    elif [ -n "$current_log" ] && [ -f "$current_log" ]; then
      say "" "mingw-deps: FAILED; last lines of $current_log:"
      tail -n 40 "$current_log" >&2
    fi
    say "mingw-deps: work folder kept for inspection: $work (the next run removes it)"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Nothing of the host may leak into the Windows build.
unset CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS \
      MAKEFLAGS PKG_CONFIG_SYSROOT_DIR CMAKE_PREFIX_PATH
export PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig:$stage/share/pkgconfig" PKG_CONFIG_PATH=""
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SOURCE_DATE_EPOCH=0
cc="$triple-gcc-posix" cxx="$triple-g++-posix"

say "mingw-deps: building into $prefix"

# run CMD...: runs CMD in the current folder at the lowest priority, its output appended to the
# current library's log. Waiting on a background child lets INT and TERM stop the run at once.
run() {
  printf '+ %s\n' "$*" >>"$current_log"
  nice -n 19 "$@" >>"$current_log" 2>&1 </dev/null &
  child=$!
  wait "$child"
}

fetch() {  # fetch NAME: unpacks Debian's source package NAME (patches applied) and enters its folder
  local name="$1" want v dsc dir
  want=$(grep -E "^${name}_[^/]*\.dsc$" <<<"$dscs" | sed -e "s/^${name}_//" -e 's/\.dsc$//') \
    || die "no .dsc for $name"
  mkdir -p "$work/src/$name"
  cd "$work/src/$name"
  if ! run apt-get -q source --only-source "$name"; then
    # A mirror may list a version whose files it does not serve (seen with security updates):
    # fall back to the newest version that downloads.
    for v in $(apt_source_versions "$name"); do
      [ "${v#*:}" != "$want" ] || continue
      rm -rf "${work:?}/src/$name"/*
      if run apt-get -q source --only-source "$name=$v"; then break; fi
    done
  fi
  dsc=$(find "$work/src/$name" -maxdepth 1 -name "${name}_*.dsc" | head -n 1)
  dir=$(find "$work/src/$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$dsc" ] && [ -n "$dir" ] || die "apt-get source $name failed"
  v=$(basename "$dsc" .dsc); v=${v#"${name}_"}
  if [ "$v" = "$want" ]; then printf '%s %s\n' "$name" "$v" >>"$work/built.txt"
  else printf '%s %s (%s would not download)\n' "$name" "$v" "$want" >>"$work/built.txt"; fi
  cd "$dir"
}

apt_source_versions() {  # every version apt knows of source package $1, newest first
  local v out=() i j t
  for v in $(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u); do out+=("$v"); done
  for ((i = 0; i < ${#out[@]}; i++)); do
    for ((j = i + 1; j < ${#out[@]}; j++)); do
      if dpkg --compare-versions "${out[j]}" gt "${out[i]}"; then t=${out[i]}; out[i]=${out[j]}; out[j]=$t; fi
    done
  done
  printf '%s\n' "${out[@]}"
}

cmake_build() {  # cmake_build NAME [CMAKE ARGS...], in the source folder
  local name="$1"; shift
  run cmake -S . -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOMBRIN_MINGW_PREFIX="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  run cmake --build "$work/build/$name" -j "$jobs"
  run cmake --install "$work/build/$name"
}

autotools_env=(env CC="$cc" CXX="$cxx" AR="$triple-ar" RANLIB="$triple-ranlib" NM="$triple-nm"
               STRIP="$triple-strip" RC="$triple-windres" WINDRES="$triple-windres"
               CFLAGS="-O2" CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib -static")
autotools_build() {  # autotools_build [CONFIGURE ARGS...], in the source folder
  # Regenerate with this machine's autotools: patched sources otherwise half-regenerate themselves.
  run autoreconf -fi
  run "${autotools_env[@]}" ./configure --host="$triple" --prefix="$stage" --libdir="$stage/lib" \
    --enable-static --disable-shared --disable-dependency-tracking "$@"
  run make -j "$jobs"
  run make install
}

build_zlib() {
  fetch zlib
  # Debian's tarball drops win32/; zlib's own configure handles mingw when CHOST names it.
  run env CHOST="$triple" CC="$cc" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS="-O2" \
    ./configure --static --prefix="$stage" --libdir="$stage/lib"
  run make -j "$jobs"
  run make install
}

build_libsodium() {
  fetch libsodium
  autotools_build --disable-ssp
}

build_curl() {
  fetch curl
  cmake_build curl \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_STATICLIB=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GNUTLS=OFF -DCURL_ENABLE_SSL=ON \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
    -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_LIBRTMP=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_libarchive() {
  fetch libarchive
  autotools_build \
    --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-acl --disable-xattr \
    --with-zlib --without-bz2lib --without-libb2 --without-iconv --without-lz4 --without-zstd \
    --without-lzma --without-lzo2 --without-cng --without-mbedtls --without-nettle \
    --without-openssl --without-xml2 --without-expat
}

build_googletest() {
  fetch googletest
  cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_nlohmann_json3() {
  fetch nlohmann-json3
  cmake_build nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON
}

total_start=$(date +%s)
for name in "${sources[@]}"; do
  printf '  %-15s' "$name" >&2
  start=$(date +%s)
  current_log="$work/logs/$name.log"
  "build_${name//-/_}"
  took=$(( $(date +%s) - start ))
  printf ' %3dm%02ds  %s\n' $((took / 60)) $((took % 60)) "$(sed -n "s/^$name //p" "$work/built.txt")" >&2
done
cd "$cache_root"

# --- Finish the prefix --------------------------------------------------------------------------

current_log="$work/logs/finish.log"
: >"$current_log"
rm -rf "$stage"/lib/*.la "$stage/share/man" "$stage/share/doc"

# The prefix is static-only, so its .pc files carry the full static link line in Libs, Requires and
# Cflags: plain `pkg-config --libs` and pkg_check_modules(... IMPORTED_TARGET) link correctly. Libs
# lose what the compiler links by itself (curl lists gcc's implicit libraries, -lpthread among them,
# which CMake would resolve to winpthread's import library) and name prefix libraries with -l.
for pc in "$stage"/lib/pkgconfig/*.pc "$stage"/share/pkgconfig/*.pc; do
  [ -f "$pc" ] || continue
  awk -v libdir="$stage/lib/" '
    function clean_libs(line,   n, t, i, k, out, seen) {
      n = split(line, t, /[ \t]+/)
      for (i = n; i >= 2; i--) {  # keep the last of duplicates: static link order
        if (t[i] == "" || (t[i] in implicit)) continue
        if (index(t[i], libdir) == 1 && t[i] ~ /\/lib[^\/]+\.a$/) { k = t[i]; sub(/.*\/lib/, "", k); sub(/\.a$/, "", k); t[i] = "-l" k }
        if (t[i] in seen) continue
        seen[t[i]] = 1; out = t[i] (out == "" ? "" : " ") out
      }
      return t[1] " " out
    }
    BEGIN { n = split("-lmingw32 -lgcc -lgcc_s -lgcc_eh -lmoldname -lmingwex -lmsvcrt -lkernel32 -luser32 -lshell32 -lpthread", l, " ")
            for (i = 1; i <= n; i++) implicit[l[i]] = 1 }
    NR == FNR {
      if ($0 ~ /^[A-Za-z]+\.private:/) { k = $0; sub(/\.private:.*/, "", k); v = $0; sub(/^[^:]*:[ \t]*/, "", v)
                                         if (v != "") priv[k] = v }
      else if ($0 ~ /^[A-Za-z]+:/) { k = $0; sub(/:.*/, "", k); public[k] = 1 }
      next
    }
    /^[A-Za-z]+\.private:/ { next }
    /^[A-Za-z]+:/ { k = $0; sub(/:.*/, "", k); sub(/[ \t]+$/, "")
                    if (k in priv) $0 = $0 " " priv[k]
                    if (k == "Libs") $0 = clean_libs($0) }
    { print }
    END { for (k in priv) if (!(k in public)) print (k == "Libs" ? clean_libs(k ": " priv[k]) : k ": " priv[k]) }
  ' "$pc" "$pc" >"$pc.new"
  mv "$pc.new" "$pc"
done

# Static linking needs these defines (else the headers declare dllimport); CMake's CURL::libcurl
# carries CURL_STATICLIB, libarchive's own .pc LIBARCHIVE_STATIC; GCC happens not to need
# SODIUM_STATIC, but it is the documented switch.
sed -i '/^Cflags:/{/CURL_STATICLIB/!s/$/ -DCURL_STATICLIB/}' "$stage/lib/pkgconfig/libcurl.pc"
sed -i '/^Cflags:/{/SODIUM_STATIC/!s/$/ -DSODIUM_STATIC/}' "$stage/lib/pkgconfig/libsodium.pc"

# Built in the staging folder, installed files name it: point them at the final place.
grep -rlIF "$stage" "$stage" | while IFS= read -r f; do sed -i "s|$stage|$prefix|g" "$f"; done
if leaks=$(grep -rlIE "(^|[^A-Za-z0-9_.-])/usr/(local/)?(include|lib)([^A-Za-z0-9_-]|$)" \
             "$stage"/lib/pkgconfig "$stage"/lib/cmake "$stage"/share 2>/dev/null); then
  say "" "mingw-deps: host paths in the prefix:" "$leaks"
  exit 1
fi

{
  printf 'Static x86_64-w64-mingw32 libraries built by scripts/mingw-deps.sh from Debian source packages.\n'
  printf 'key: %s\nbuilt: %s\n%s\nbuilt from:\n' "$key" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$manifest"
  sed 's/^/  /' "$work/built.txt"
} >"$stage/ombrin-mingw-deps.txt"

rm -rf "$prefix"  # a folder without the manifest is no finished prefix
mv -T "$stage" "$prefix"
took=$(( $(date +%s) - total_start ))
say "mingw-deps: done in $((took / 60))m$((took % 60))s"
printf '%s\n' "$prefix"
