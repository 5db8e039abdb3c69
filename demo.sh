#!/bin/bash
# Builds the Linux module and starts it on a file that carries no archive, showing the
# outcome.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v g++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq cmake ninja-build g++ libgtest-dev >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kezsfx
work=$(mktemp -d)
cp build/release/kezsfx "$work/plain-module"
echo "== running $work/plain-module -s (a module with no archive appended)"
set +e
(cd "$work" && ./plain-module -s)
code=$?
set -e
echo "== exit code: $code"
rm -rf "$work"
