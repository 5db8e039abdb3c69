#!/bin/bash
# An installation into a fresh prefix, used as a user would: kezpack, run from another
# folder by its path or through a link, finds the installed modules by name, the Linux
# result extracts, a missing module is reported with the places looked at, a path keeps
# working, and man finds the pages from PATH. In the build folder itself the names find
# the modules that were built there and in the sibling win64 folder.
# Usage: install_tree_test.sh CMAKE BUILD_DIR VERSION MODULE_DIR
set -u
cmake=$1
build=$(cd -P "$2" && pwd)
version=$3
moduledir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd -P "$work" && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install" >&2
  exit 1
fi
modules=$prefix/$moduledir
for file in bin/kezpack "$moduledir/kezsfx" share/man/man1/kezpack.1.gz share/man/man1/kezsfx.1.gz \
            share/doc/kezsfx/README.md share/doc/kezsfx/script.md share/doc/kezsfx/kezpack.md; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# A small tree to pack: a text, an executable in a folder, a link.
mkdir -p "$work/elsewhere/app/bin" "$work/links"
printf 'read me\n' >"$work/elsewhere/app/readme.txt"
printf '#!/bin/sh\necho tool\n' >"$work/elsewhere/app/bin/tool"
chmod 755 "$work/elsewhere/app/bin/tool"
ln -s readme.txt "$work/elsewhere/app/link"
ln -s "$prefix/bin/kezpack" "$work/links/kezpack"

# A stand-in for the Windows module where none was built: the smallest file kezpack
# takes as one (a PE header and the module's variable name).
stand_in() {
  { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0sfxname\0'; } >"$1"
}

# pack NAME KEZPACK EXPECTED_MODULE ARGS...: kezpack run in $work/elsewhere succeeds and
# the output starts with EXPECTED_MODULE.
pack() {
  local name=$1 kezpack=$2 module=$3 out
  shift 3
  out=$(cd "$work/elsewhere" && "$kezpack" -q "$@" 2>&1) || { fail "$name: exit $?: $out"; return 1; }
  local result=$work/elsewhere/${*: -2:1}
  cmp -s -n "$(stat -c %s "$module")" "$module" "$result" || { fail "$name: does not start with $module"; return 1; }
}

# missing NAME KEZPACK WORDS... -- ARGS...: kezpack ends with 2, writes nothing, and its
# message holds every one of WORDS.
missing() {
  local name=$1 kezpack=$2 words=() out code
  shift 2
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  rm -f "$work/elsewhere/out"
  out=$(cd "$work/elsewhere" && "$kezpack" "$@" 2>&1)
  code=$?
  [ $code -eq 2 ] || fail "$name: exit $code instead of 2"
  [ ! -e "$work/elsewhere/out" ] || fail "$name: wrote out"
  for word in "${words[@]}"; do
    grep -qF -- "$word" <<<"$out" || fail "$name: message lacks \"$word\": $out"
  done
}

# A module of a debug or sanitizer build is too large to carry an archive (it has to
# begin within the first 512 KiB); with such a build the rows that pack with the Linux
# module are left out (the optimised build runs them).
linux_rows=1
if [ "$(stat -c %s "$modules/kezsfx")" -gt 400000 ]; then
  linux_rows=0
  echo "left out: packing with the Linux module of this build ($(stat -c %s "$modules/kezsfx") bytes)"
fi

# The installed kezpack by its path and through a link, from another folder.
for kezpack in "$prefix/bin/kezpack" "$work/links/kezpack"; do
  [ $linux_rows -eq 1 ] || break
  rm -rf "$work/elsewhere/dest" "$work/elsewhere/setup"
  pack "--sfx linux via $kezpack" "$kezpack" "$modules/kezsfx" --sfx linux setup app/ || continue
  (cd "$work/elsewhere" && ./setup -d dest -s >/dev/null 2>&1) || fail "the installer made via $kezpack failed"
  diff -r --no-dereference "$work/elsewhere/app" "$work/elsewhere/dest" || fail "extracted tree differs"
done

# The Windows module: the one installed (from KEZ_WINDOWS_MODULE), else a stand-in.
[ -f "$modules/kezsfx.exe" ] || stand_in "$modules/kezsfx.exe"
pack "--sfx windows" "$prefix/bin/kezpack" "$modules/kezsfx.exe" --sfx windows setup.exe app/
# A path still names a file; ./linux is a file of that name, not the installed module.
cp "$modules/kezsfx.exe" "$work/elsewhere/linux"
pack "--sfx PATH" "$prefix/bin/kezpack" "$modules/kezsfx.exe" --sfx "$modules/kezsfx.exe" path-setup app/
pack "--sfx ./linux" "$prefix/bin/kezpack" "$work/elsewhere/linux" --sfx ./linux file-setup app/

# Missing modules: where kezpack looked, and what to do.
mv "$modules/kezsfx.exe" "$work/windows-module"
missing "no Windows module" "$prefix/bin/kezpack" "$modules/kezsfx.exe" "$prefix/bin/kezsfx.exe" \
  "kezsfx package" "--sfx PATH" -- --sfx windows out app/
mv "$modules/kezsfx" "$work/linux-module"
missing "no Linux module" "$work/links/kezpack" "$modules/kezsfx" "$prefix/bin/kezsfx" -- --sfx linux out app/
mv "$work/linux-module" "$modules/kezsfx"

version_line=$("$prefix/bin/kezpack" --version)
[[ "$version_line" == "kezpack $version "* ]] || fail "--version says \"$version_line\", not $version"

# man finds the pages of a prefix whose bin/ is on PATH.
page=$(PATH="$prefix/bin:/usr/bin:/bin" MANPATH= man -w kezpack 2>&1)
[ "$page" = "$prefix/share/man/man1/kezpack.1.gz" ] || fail "man -w kezpack: $page"
LC_ALL=C man -l "$prefix/share/man/man1/kezsfx.1.gz" 2>/dev/null | grep -q -- "--target" ||
  fail "the installed kezsfx(1) does not show"

# In the build folder: the module built beside kezpack; the Windows one in ../win64.
[ $linux_rows -eq 0 ] ||
  pack "build tree --sfx linux" "$build/kezpack" "$build/kezsfx" --sfx linux build-setup app/
sibling=$(cd -P "$build/.." && pwd)/win64/kezsfx.exe
if [ -f "$sibling" ]; then
  pack "build tree --sfx windows" "$build/kezpack" "$sibling" --sfx windows build-setup.exe app/
else
  missing "build tree, no Windows module" "$build/kezpack" "$sibling" "cmake --preset win64" -- \
    --sfx windows out app/
fi

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "install into $prefix: every case passed"
