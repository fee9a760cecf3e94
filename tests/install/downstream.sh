#!/usr/bin/env bash
# Builds the downstream C and C++ programs three ways and runs each on the
# sample APK, which they scan and whose record they print through the C API:
# against a prefix made by `cmake --install` with find_package and with
# pkg-config, and through add_subdirectory of the checkout. Then checks the
# Debian package made by cpack (its files unpacked, its tool run; apt
# resolves its dependencies in a dry run).
#   downstream.sh BUILD_DIR SOURCE_DIR WORK_DIR CMAKE CC CXX
set -euo pipefail
build=$1 source=$2 work=$3 cmake=$4 cc=$5 cxx=$6
sample=$source/tests/fixtures/real/sample.apk
jobs=$(nproc)
expected='aa4144cfe047e240ee7fd13d17d156dc com.example.sample 12 7f2790749477824df161683d43ce4b74'

rm -rf "$work"
mkdir -p "$work"

check() {  # how, program
  local out
  out=$("$2" "$sample")
  if [ "$out" != "$expected" ]; then
    echo "$1: $2 printed:"
    echo "$out"
    echo "expected:"
    echo "$expected"
    exit 1
  fi
  echo "$1: $(basename "$2") ok"
}

configure() {  # dir, cmake arguments...
  local dir=$1
  shift
  "$cmake" -S "$source/tests/install/downstream" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  "$cmake" --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/apkinfo/IAPKParser.h include/apkinfo/apkinfo.h bin/apkinfo share/man/man1/apkinfo.1 \
  share/bash-completion/completions/apkinfo lib/pkgconfig/apkinfo.pc lib/cmake/apkinfo/apkinfoConfig.cmake \
  share/apkinfo/schemas/scan.schema.json share/apkinfo/schemas/signers.schema.json; do
  [ -e "$prefix/$f" ] || { echo "cmake --install: $f missing"; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libapkinfo.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libapkinfo.so.1 ] || { echo "SONAME is '$soname', not libapkinfo.so.1"; exit 1; }
[ -e "$prefix/lib/libapkinfo.so.1" ] || { echo "libapkinfo.so.1 missing"; exit 1; }
"$prefix/bin/apkinfo" scan "$sample" | grep -q 'certDigest   7f2790749477824df161683d43ce4b74' ||
  { echo "the installed tool does not scan the sample"; exit 1; }

configure "$work/find" -DCMAKE_PREFIX_PATH="$prefix" -DAPKINFO_FROM=package
check find_package "$work/find/scan_c"
check find_package "$work/find/scan_cxx"

mkdir -p "$work/pkgconfig"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir apkinfo)
# shellcheck disable=SC2046
"$cc" -std=c99 $(pkg-config --cflags apkinfo) "$source/tests/install/downstream/scan.c" \
  $(pkg-config --libs apkinfo) -Wl,-rpath,"$libdir" -o "$work/pkgconfig/scan_c"
# shellcheck disable=SC2046
"$cxx" -std=c++17 $(pkg-config --cflags apkinfo) "$source/tests/install/downstream/scan.cpp" \
  $(pkg-config --libs apkinfo) -Wl,-rpath,"$libdir" -o "$work/pkgconfig/scan_cxx"
check pkg-config "$work/pkgconfig/scan_c"
check pkg-config "$work/pkgconfig/scan_cxx"

configure "$work/subdirectory" -DAPKINFO_FROM=subdirectory -DAPKINFO_CHECKOUT="$source"
check add_subdirectory "$work/subdirectory/scan_c"
check add_subdirectory "$work/subdirectory/scan_cxx"

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/deb.log" 2>&1) || { cat "$work/deb.log"; exit 1; }
deb=$(ls "$work"/deb/apkinfo_*.deb)
dpkg-deb -x "$deb" "$work/deb/root"
for f in usr/bin/apkinfo usr/include/apkinfo/IAPKParser.h usr/include/apkinfo/apkinfo.h usr/share/man/man1/apkinfo.1 \
  usr/share/apkinfo/schemas/scan.schema.json; do
  [ -e "$work/deb/root/$f" ] || { echo "$(basename "$deb"): $f missing"; exit 1; }
done
find "$work/deb/root/usr" -name libapkinfo.so.1 | grep -q . || { echo "the package has no libapkinfo.so.1"; exit 1; }
"$work/deb/root/usr/bin/apkinfo" scan "$sample" | grep -q 'key          aa4144cfe047e240ee7fd13d17d156dc' ||
  { echo "the packaged tool does not scan the sample"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libc6*) ;; *) echo "Depends: '$depends' names no libc6"; exit 1 ;; esac
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
  grep -q '^Inst apkinfo' "$work/apt.log" || { cat "$work/apt.log"; exit 1; }
fi
echo "cpack: $(basename "$deb") ok (Depends: $depends)"
