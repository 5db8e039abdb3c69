#!/bin/sh
# Makes the seeds of the extraction harness with kezpack, one small archive per feature:
# solid and per-file LZ, PPM, stored, filters (delta, rgb, audio, e8e9 by default for the
# executable), passwords (version 29 and 36), encrypted headers, comments (8-bit, UTF-16
# and compressed), encoded and UTF-8 names, and volumes in both namings (written back to
# back in one file, the way the harness takes them). The password is "fuzz", the one the
# harness answers with. Usage: fuzz/make_seeds.sh [kezpack] (default: build/dev/kezpack).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kezpack=${1:-$root/build/dev/kezpack}
out="$root/fuzz/seeds/extract"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree/sub/deeper" "$work/vol"
cd "$work"
printf 'hello hello hello world\n' >tree/a.txt
head -c 600 "$root/README.md" >tree/sub/readme.md
printf 'MZ\220\000\350\001\002\003\004\351\000\000\000\000abcdefgh' >tree/sub/prog.exe
: >tree/empty
ln -s a.txt tree/link
printf '\020\040\060\021\041\061\022\042\062\023\043\063' >tree/sub/deeper/pix.bin
printf 'x' >"tree/sub/caf$(printf '\303\251')-$(printf '\320\266').txt"
printf 'Title=Fuzz\nPath=out\nSilent=1\nOverwrite=1\n' >cmt.txt
echo fuzz >pw
k() { ASAN_OPTIONS=detect_leaks=0 "$kezpack" -q "$@"; }
k "$out/lz_solid.kez" tree/
k --no-solid "$out/lz_files.kez" tree/
k -m ppm --ppm-memory 1 --ppm-order 4 "$out/ppm.kez" tree/
k -m store "$out/store.kez" tree/
k --filter delta:3 "$out/delta.kez" tree/
k --filter-for '*.bin=rgb:6:0' --filter-for '*.md=audio:2' "$out/rgb_audio.kez" tree/
k --password-file pw "$out/enc.kez" tree/
k --password-file pw --encrypt-headers "$out/enc_hdr.kez" tree/
k --password-file pw --version36 -m store "$out/enc36.kez" tree/
k -c cmt.txt "$out/cmt.kez" tree/
k -c cmt.txt --comment-utf16 --comment-lz "$out/cmt_utf16_lz.kez" tree/
k --names utf8 "$out/utf8.kez" tree/
k "$out/encnames.kez" tree/
# Volumes need more than 1 KB: incompressible data, stored.
head -c 3000 /dev/urandom >tree/sub/rand.bin
k -m store -v 1k vol/v.kez tree/
cat vol/v.kez vol/v.part*.kez >"$out/vol_all.kez"
k -m store -v 1k --old-volume-names vol/o.kez tree/
cat vol/o.kez vol/o.k0* >"$out/oldvol_all.kez"
ls -l "$out"
