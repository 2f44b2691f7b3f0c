#!/bin/sh
# Builds a Release tree of its own (as a packager would: no sanitizers, which
# would hide the hardening), makes the Debian package from it and checks
# what it holds: every program under /usr/bin, hardened; every man page
# gzip-compressed in its section and carrying the version; the copyright
# file, the changelog (and not NEWS as it stands) and the bash completion;
# the version itself; a dependency on the wide curses library package; and
# lintian's verdict, pedantic tags and information included, which fails
# on any tag.
#
# Then, in a copy of the source without git in another folder, as a user
# would after cloning: scripts/run.sh, the README's Install commands (into
# a staging folder), and the package made again from that build tree,
# which must be the same bytes, with no SOURCE_DATE_EPOCH set.
# usage: check_deb.sh CMAKE CPACK SOURCE_DIR WORK_DIR VERSION "PROGRAMS"
#                     "MAN_PAGES" CXX
set -eu
cmake=$1 cpack=$2 source=$3 work=$4 version=$5 programs=$6 pages=$7 cxx=$8
tree="$work/tree"
out="$work/out"
rm -rf "$out"
mkdir -p "$tree" "$out"
# The package's times come from NEWS, not from whoever builds it.
unset SOURCE_DATE_EPOCH
log="$work/build.log"
if ! { "$cmake" -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF -DQUORVIN_BENCH=OFF &&
       "$cmake" --build "$tree" -j4 &&
       (cd "$tree" && "$cpack" -G DEB -B "$out"); } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
deb=$(ls "$out"/*.deb)
fail=0
bad() {
  echo "$deb: $*"
  fail=1
}

contents=$(dpkg-deb -c "$deb")
has() { echo "$contents" | grep -q " \\.$1\$"; }
has /usr/share/doc/quorvin/NEWS && bad "NEWS shipped beside changelog.gz"
for p in $programs; do
  has "/usr/bin/$p" || bad "no /usr/bin/$p"
done
for page in $pages; do
  path="./usr/share/man/man${page##*.}/$page.gz"
  if ! text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$path" | gzip -dc); then
    bad "no gzip-compressed $path"
  elif ! echo "$text" | grep -q "Quorvin $version"; then
    bad "$path does not carry the version $version"
  fi
done
has /usr/share/bash-completion/completions/quorvin-kb ||
  bad "no bash completion for quorvin-kb"
doc=./usr/share/doc/quorvin
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$doc/copyright") ||
  bad "no $doc/copyright"
echo "$copyright" | head -1 |
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  bad "$doc/copyright is not machine-readable"
if changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$doc/changelog.gz" | gzip -dc); then
  echo "$changelog" | head -1 | grep -q "^quorvin ($version) unstable; urgency=medium\$" ||
    bad "the changelog's first entry is not $version: $(echo "$changelog" | head -1)"
else
  bad "no gzip-compressed $doc/changelog.gz"
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "version is not $version"
[ "$(dpkg-deb -f "$deb" Section)" = "misc" ] || bad "section is not misc"
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libncursesw6( |,|$)' ||
  bad "no dependency on libncursesw6: $(dpkg-deb -f "$deb" Depends)"

# The units that serve a persona, starting the packaged program, with the
# user they run as made on configuring; nothing enables them.
units=./usr/lib/systemd/system
has /usr/lib/systemd/system/quorvin.socket || bad "no $units/quorvin.socket"
if service=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$units/quorvin@.service"); then
  echo "$service" | grep -qx 'ExecStart=/usr/bin/quorvin' ||
    bad "quorvin@.service does not start /usr/bin/quorvin"
else
  bad "no $units/quorvin@.service"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/sysusers.d/quorvin.conf |
  grep -q '^u quorvin ' || bad "no sysusers.d entry for the user quorvin"
dpkg-deb -I "$deb" postinst | grep -q 'systemd-sysusers quorvin.conf' ||
  bad "postinst does not make the user"
if echo "$contents" | grep -q ' \./etc/systemd/'; then
  bad "the package enables a unit"
fi

# The hardening, as readelf sees it in the packaged (stripped) programs.
root="$work/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
for p in $programs; do
  bin="$root/usr/bin/$p"
  dynamic=$(readelf -d "$bin")
  echo "$dynamic" | grep -q 'BIND_NOW' || bad "$p: not bound now (-z now)"
  echo "$dynamic" | grep -q 'Flags:.* PIE' || bad "$p: not a PIE"
  readelf -l "$bin" | grep -q 'GNU_RELRO' || bad "$p: no read-only relocations"
  symbols=$(readelf --dyn-syms -W "$bin")
  echo "$symbols" | grep -q ' __stack_chk_fail' || bad "$p: no stack protector"
  echo "$symbols" | grep -Eq ' __[a-z_]+_chk(@|$)' || bad "$p: no fortified calls"
done

if ! command -v lintian >/dev/null; then
  bad "lintian is needed (scripts/deps.sh test installs it)"
elif ! lintian --info --pedantic --fail-on error,warning,info,pedantic \
         "$deb" >"$work/lintian.log" 2>&1; then
  grep -v 'root privileges' "$work/lintian.log" || true
  bad "lintian reports tags"
fi

# A clone of the source, as a tarball has it: no git, another folder, and
# the build later than the first. Four jobs at most, whatever run.sh and the
# README ask of nproc, on a machine the tests share.
clone="$work/clone"
rm -rf "$clone" "$work/staged" "$work/persona" "$work/out2" "$work/bin"
mkdir -p "$clone" "$work/persona" "$work/out2" "$work/bin"
(cd "$source" && tar -c --exclude=./.git --exclude='./build*' .) |
  tar -x -C "$clone"
printf '#!/bin/sh\necho 4\n' >"$work/bin/nproc"
chmod +x "$work/bin/nproc"
steps="$work/clone.log"
if ! (cd "$work/persona" && PATH="$work/bin:$PATH" CXX="$cxx" \
        "$clone/scripts/run.sh" </dev/null) >"$steps" 2>&1; then
  cat "$steps"
  bad "scripts/run.sh failed in a fresh copy of the source"
fi
# The README's Install commands, as written, into a staging folder; sudo is
# for a user who is not root.
install_block=$(sed -n '/^## Install$/,/^## /p' "$source/README.md" |
  sed -n '/^```sh$/,/^```$/p' | sed '1d;$d' | sed 's/^sudo //')
[ -n "$install_block" ] || bad "README.md has no Install commands"
if ! (cd "$clone" && PATH="$work/bin:$PATH" DESTDIR="$work/staged" \
        sh -eu -c "$install_block") >"$steps" 2>&1; then
  cat "$steps"
  bad "the README's Install commands failed after scripts/run.sh"
fi
staged=$(cd "$work/staged" 2>/dev/null && find . -type f | sort)
for f in bin/quorvin bin/quorvin-kb share/bash-completion/completions/quorvin-kb \
         share/doc/quorvin/changelog.gz share/doc/quorvin/copyright \
         share/man/man1/quorvin.1.gz; do
  echo "$staged" | grep -q "/$f\$" || bad "the README's Install did not install $f"
done
echo "$staged" | grep -q '/NEWS$' && bad "the README's Install installed NEWS"
# The same package from the clone's tree: the same bytes.
if (cd "$clone/build" && "$cpack" -G DEB -B "$work/out2") >"$steps" 2>&1; then
  cmp "$deb" "$work/out2/$(basename "$deb")" ||
    bad "not reproducible: the package built in $clone/build differs"
else
  cat "$steps"
  bad "cpack failed in $clone/build"
fi
exit $fail
