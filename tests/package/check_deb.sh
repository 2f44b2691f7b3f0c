#!/bin/sh
# Makes the Debian package from a build tree and checks what it holds: every
# program under /usr/bin, every man page gzip-compressed in its section and
# carrying the version, the version itself, and a dependency on the wide
# curses library package.
# usage: check_deb.sh CPACK BUILD_DIR VERSION "PROGRAMS" "MAN_PAGES"
set -eu
cpack=$1 build=$2 version=$3 programs=$4 pages=$5
out="$build/package-test"
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && "$cpack" -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(ls "$out"/*.deb)
fail=0
bad() {
  echo "$deb: $*"
  fail=1
}

contents=$(dpkg-deb -c "$deb")
for p in $programs; do
  echo "$contents" | grep -q " \./usr/bin/$p\$" || bad "no /usr/bin/$p"
done
for page in $pages; do
  path="./usr/share/man/man${page##*.}/$page.gz"
  if ! text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$path" | gzip -dc); then
    bad "no gzip-compressed $path"
  elif ! echo "$text" | grep -q "Quorvin $version"; then
    bad "$path does not carry the version $version"
  fi
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "version is not $version"
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libncursesw6( |,|$)' ||
  bad "no dependency on libncursesw6: $(dpkg-deb -f "$deb" Depends)"
exit $fail
