#!/bin/sh
# Builds the fuzz harnesses into build/fuzz/ with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Usage: fuzz/build.sh [name...] (default: all listed).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/fuzz"
mkdir -p "$out"
CXX=${CXX:-clang++}
FLAGS="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-exceptions -fno-rtti -I$root/src -I$root -I$root/tools -I$root/tests"

build() {
    name=$1
    shift
    echo "building $out/${name}_fuzz"
    $CXX $FLAGS -o "$out/${name}_fuzz" "$root/fuzz/${name}_fuzz.cpp" "$@"
}

# The bottom layer every harness above the decoders needs.
RUNTIME="$root/src/runtime/*.cpp $root/src/runtime/posix/*.cpp"

WANTED="$*"
# True when harness $1 was asked for (or nothing was, which means all).
want() {
    [ -z "$WANTED" ] && return 0
    for w in $WANTED; do [ "$w" = "$1" ] && return 0; done
    return 1
}

if want ppm; then
    build ppm "$root/src/unpack/ppm_arena.cpp" "$root/src/unpack/ppm_core.cpp" "$root/src/unpack/ppm_model.cpp" \
        "$root/src/platform/posix/large_block_posix.cpp"
fi
if want archive; then
    build archive "$root/src/archive/archive_reader.cpp" "$root/src/archive/block_format.cpp" \
        "$root/src/archive/file_entry.cpp" "$root/src/archive/header_buffer.cpp" "$root"/src/crypt/*.cpp "$root"/src/platform/*.cpp \
        "$root"/src/platform/posix/*.cpp $RUNTIME
fi
if want script; then
    build script "$root/src/sfx/script.cpp" "$root/src/sfx/post_actions.cpp" "$root/src/sfx/sfx_settings.cpp" "$root"/src/crypt/*.cpp \
        "$root"/src/platform/*.cpp "$root"/src/platform/posix/*.cpp $RUNTIME
fi
if want filter; then
    build filter "$root/src/unpack/filter_machine.cpp" "$root/src/unpack/filter_builtin.cpp" "$root/src/platform/crc32.cpp"
fi
if want lz; then
    build lz "$root"/src/unpack/*.cpp "$root/src/platform/crc32.cpp" "$root/src/platform/posix/large_block_posix.cpp"
fi
if want names; then
    build names "$root"/src/platform/*.cpp "$root"/src/platform/posix/*.cpp "$root"/src/crypt/*.cpp \
        $RUNTIME
fi
