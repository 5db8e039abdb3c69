#!/bin/bash
# Builds the Linux module and starts it on a file that carries no archive, showing the
# outcome. KEZ_DEMO_BUILD_DIR builds in another folder instead of the release preset's.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v g++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq cmake ninja-build g++ libgtest-dev >/dev/null
fi
if [ -n "${KEZ_DEMO_BUILD_DIR:-}" ]; then
  build=$KEZ_DEMO_BUILD_DIR
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kezsfx
else
  build=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release --target kezsfx
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/kezsfx" "$work/plain-module"
for args in "" "-s"; do
  echo "== running $work/plain-module $args (a module with no archive appended)"
  set +e
  (cd "$work" && ./plain-module $args)
  code=$?
  set -e
  echo "== exit code: $code"
done
