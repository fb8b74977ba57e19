#!/bin/sh
# Writes the fuzzer's seed corpus into DIR: small valid WAVE files and the
# usual ways of breaking them. Needs only a POSIX shell and printf.
#   fuzz/make_corpus.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"

# Little-endian integers as printf escapes.
le16() { printf '\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '%s%s' "$(le16 $(($1 & 65535)))" "$(le16 $(($1 >> 16 & 65535)))"; }
# N bytes of a repeating pattern.
bytes() { i=0; while [ $i -lt "$1" ]; do printf '\\%03o' $((i * 37 & 255)); i=$((i + 1)); done; }

# fmt body: tag channels rate bits [cbSize [extension bytes]]
fmt16() { # tag ch rate bits
    align=$(($2 * $4 / 8))
    printf '%s%s%s%s%s%s' "$(le16 $1)" "$(le16 $2)" "$(le32 $3)" "$(le32 $(($3 * align)))" "$(le16 $align)" "$(le16 $4)"
}
chunk() { # id declared-length body-escapes [pad]
    printf '%s%s%s' "$1" "$(le32 $2)" "$3"
}
riff() { # body-escapes
    printf 'RIFF%sWAVE%s' "$(le32 1234)" "$1"
}
emit() { # name escapes
    printf "$2" >"$dir/$1.wav"
}

pcm16=$(fmt16 1 2 44100 16)
pcm8=$(fmt16 1 1 8000 8)
mono16=$(fmt16 1 1 22050 16)
float=$(fmt16 3 2 48000 32)

emit plain16 "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 64 "$(bytes 64)")")"
emit plain8 "$(riff "$(chunk 'fmt ' 16 "$pcm8")$(chunk data 33 "$(bytes 33)")\\000")"
emit mono16 "$(riff "$(chunk 'fmt ' 16 "$mono16")$(chunk data 30 "$(bytes 30)")")"
emit float "$(riff "$(chunk 'fmt ' 16 "$float")$(chunk data 48 "$(bytes 48)")")"
emit data_first "$(riff "$(chunk data 16 "$(bytes 16)")$(chunk 'fmt ' 16 "$pcm16")")"
emit min44 "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 0 '')")"
emit min48 "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 4 "$(bytes 4)")")"
emit partial_block "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 7 "$(bytes 7)")\\000")"
emit align0 "$(riff "$(chunk 'fmt ' 12 "$(bytes 12)")$(chunk data 7 "$(bytes 7)")\\000")"
emit fmt_empty "$(riff "$(chunk 'fmt ' 0 '')$(chunk data 16 "$(bytes 16)")")"
emit fmt17 "$(riff "$(chunk 'fmt ' 17 "${pcm16}\\377")\\000$(chunk data 8 "$(bytes 8)")")"
emit cbsize22 "$(riff "$(chunk 'fmt ' 40 "${float}$(le16 22)$(bytes 22)")$(chunk data 16 "$(bytes 16)")")"
emit cbsize_huge "$(riff "$(chunk 'fmt ' 20 "${pcm16}$(le16 65535)\\001\\002")$(chunk data 16 "$(bytes 16)")")"
emit cbsize_over64 "$(riff "$(chunk 'fmt ' 100 "${float}$(le16 82)$(bytes 82)")$(chunk data 16 "$(bytes 16)")")"
emit two_fmt "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk 'fmt ' 2 "$(le16 1)")$(chunk data 8 "$(bytes 8)")")"
emit two_data "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")$(chunk data 12 "$(bytes 12)")")"
emit odd_skip "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk LIST 5 "$(bytes 5)")\\000$(chunk data 8 "$(bytes 8)")")"
emit data_ffffffff "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 4294967295 "$(bytes 101)")")"
emit data_100000 "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 100000 "$(bytes 101)")")"
emit fmt_ffffffff "$(riff "$(chunk data 8 "$(bytes 8)")$(chunk 'fmt ' 4294967295 "$pcm16")")"
emit trailing "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")\\001\\002\\003")"
emit header_at_end "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")$(chunk data 0 '')")"
emit appended_tag "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")")TAG$(bytes 20)"
emit wrong_case "$(riff "$(chunk 'FMT ' 16 "$pcm16")$(chunk DATA 8 "$(bytes 8)")")"
emit big_endian "RIFX$(le32 40)WAVE$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")"
emit not_wave "$(printf 'RIFF%sAVI ' "$(le32 40)")$(chunk 'fmt ' 16 "$pcm16")$(chunk data 8 "$(bytes 8)")"
emit all_zero_fmt "$(riff "$(chunk 'fmt ' 16 "$(bytes 0)\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000")$(chunk data 8 "$(bytes 8)")")"
emit many_chunks "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk junk 0 '')$(chunk junk 1 '\000')\\000$(chunk junk 0 '')$(chunk data 4 "$(bytes 4)")$(chunk junk 3 "$(bytes 3)")\\000")"
emit no_data "$(riff "$(chunk 'fmt ' 16 "$pcm16")$(chunk junk 8 "$(bytes 8)")")"
emit no_fmt "$(riff "$(chunk junk 16 "$(bytes 16)")$(chunk data 8 "$(bytes 8)")")"
emit short43 "$(riff "$(chunk 'fmt ' 16 "$pcm16")data\000\000\000")"
