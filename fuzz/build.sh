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
        "$root/src/platform/cpu_support.cpp" "$root/src/platform/posix/large_block_posix.cpp"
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
    build filter "$root/src/unpack/filter_machine.cpp" "$root/src/unpack/filter_builtin.cpp" "$root/src/platform/crc32.cpp" \
        "$root/src/platform/cpu_support.cpp"
fi
if want lz; then
    build lz "$root"/src/unpack/*.cpp "$root/src/platform/crc32.cpp" "$root/src/platform/cpu_support.cpp" \
        "$root/src/platform/posix/large_block_posix.cpp"
fi
if want lz_only; then
    # Every decoder file but the PPM model, which the harness replaces.
    build lz_only $(ls "$root"/src/unpack/*.cpp | grep -v ppm_model.cpp) "$root/src/platform/crc32.cpp" \
        "$root/src/platform/cpu_support.cpp" "$root/src/platform/posix/large_block_posix.cpp"
fi
if want message; then
    build message "$root/src/sfx/message_block.cpp" "$root"/src/platform/*.cpp "$root"/src/platform/posix/*.cpp \
        "$root"/src/crypt/*.cpp "$root/src/viewer/html_text.cpp" $RUNTIME
fi
if want html; then
    build html "$root/src/viewer/html_text.cpp" "$root"/src/platform/*.cpp "$root"/src/platform/posix/*.cpp \
        "$root"/src/crypt/*.cpp $RUNTIME
fi
if want command_line; then
    build command_line "$root/src/sfx/command_line.cpp"
fi
# Everything the extraction needs below the front end.
EXTRACT="$root/src/extract/*.cpp $root/src/archive/*.cpp $root/src/unpack/*.cpp $root/src/crypt/*.cpp \
    $root/src/platform/*.cpp $root/src/platform/posix/*.cpp $RUNTIME"
if want extract; then
    build extract $EXTRACT
fi
# The same harness with libFuzzer's byte mutations only, to compare what each reaches.
if want extract_bytes; then
    echo "building $out/extract_bytes_fuzz"
    $CXX $FLAGS -DKEZ_BYTE_MUTATOR_ONLY -o "$out/extract_bytes_fuzz" "$root/fuzz/extract_fuzz.cpp" $EXTRACT
fi
if want names; then
    build names "$root"/src/platform/*.cpp "$root"/src/platform/posix/*.cpp "$root"/src/crypt/*.cpp \
        $RUNTIME
fi
