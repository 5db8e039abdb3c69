#!/bin/bash
# The main job end to end: builds the Linux module and the archive writer, packs a folder
# of sample files into a self-extracting file with kezpack --sfx, runs it with the silent
# switch in a fresh folder and shows what it extracted.
# KEZ_DEMO_BUILD_DIR builds in another folder instead of the release preset's.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v g++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq cmake ninja-build g++ libgtest-dev libgmock-dev >/dev/null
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

echo "== packing $samples into a self-extracting file"
"$build/kezpack" --sfx "$build/kezsfx" "$work/setup" "$samples/"
chmod +x "$work/setup"
ls -l "$work/setup"

mkdir "$work/out"
echo "== running setup -s in a fresh folder"
set +e
(cd "$work/out" && ../setup -s)
code=$?
set -e
echo "== exit code: $code"
echo "== extracted:"
(cd "$work/out" && find . -type f -printf '%10s  %p\n' | sort -k2)
if diff -r "$samples" "$work/out" >/dev/null; then
  echo "== the extracted tree equals the packed one"
else
  echo "== the extracted tree differs from the packed one"
  exit 1
fi
