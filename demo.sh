#!/bin/bash
# The main job end to end: builds the Linux module and the archive writer, packs a folder
# of sample files with a script (title, text, destination, silent run, Setup program) into
# a self-extracting file with kezpack --sfx, runs it and shows what it extracted.
# KEZ_DEMO_BUILD_DIR builds in another folder instead of the release preset's.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v clang++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq cmake ninja-build g++ clang libgtest-dev libgmock-dev >/dev/null
fi
if [ -n "${KEZ_DEMO_BUILD_DIR:-}" ]; then
  build=$KEZ_DEMO_BUILD_DIR
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kezsfx kezpack
else
  build=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release --target kezsfx kezpack
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of sample files: text, a nested folder, binary data, a name beyond ASCII.
samples="$work/samples"
mkdir -p "$samples/docs/headers"
cp README.md "$samples/docs/"
cp /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h "$samples/docs/headers/" 2>/dev/null || true
head -c 100000 /dev/urandom > "$samples/random.bin"
printf 'Grüße aus dem Archiv\n' > "$samples/grüße.txt"

# The script in the archive comment: a title, a start text, the destination, a silent
# run, and a Setup program started in the destination after the extraction.
printf '#!/bin/sh\necho "Setup: the files are in $(pwd)"\n' > "$samples/setup.sh"
cat > "$work/script.txt" <<SCRIPT
Title=kezsfx demo
Text=<b>Sample files</b> for the demo.
Path=$work/installed
Silent=1
Overwrite=1
Setup=/bin/sh setup.sh
SCRIPT

echo "== packing $samples into a self-extracting file, with the script:"
sed 's/^/    /' "$work/script.txt"
"$build/kezpack" --sfx "$build/kezsfx" --comment "$work/script.txt" "$work/setup" "$samples/"
chmod +x "$work/setup"
ls -l "$work/setup"

echo "== running setup (the script makes it silent and picks the destination)"
set +e
(cd "$work" && ./setup)
code=$?
set -e
echo "== exit code: $code"
echo "== extracted into $work/installed:"
(cd "$work/installed" && find . -type f -printf '%10s  %p\n' | sort -k2)
if diff -r "$samples" "$work/installed" >/dev/null; then
  echo "== the extracted tree equals the packed one"
else
  echo "== the extracted tree differs from the packed one"
  exit 1
fi
