#!/bin/sh
# Byte-compares what two builds of wavelark-cli write for the same apply and normalize
# commands, over several inputs, formats, sample types and effects: a change to how the
# commands render must leave their output as it was. Usage:
#   bench/one-shot-outputs.sh OLD/wavelark-cli NEW/wavelark-cli
# Prints one line per command and the count of identical outputs; exits 1 on a difference.
set -u
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/wl-outputs-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WAVELARK_CLI_SETTINGS_DIR="$work/settings"
cd "$work" || exit 1

sox -n -r 48000 -c 2 -b 24 a.wav synth 30 pinknoise vol -3dB
sox -n -r 44100 -c 1 -b 16 b.flac synth 20 sine 300-3000 vol -12dB
sox -n -r 48000 -c 2 -e floating-point -b 32 c.wav synth 25 brownnoise vol -6dB
ffmpeg -nostdin -hide_banner -loglevel error -i a.wav -c:a libmp3lame -b:a 192k d.mp3

same=0
differ=0
n=0
run() {
    n=$((n + 1))
    in=$1
    suffix=$2
    command=$3
    shift 3
    for side in old new; do
        program=$old
        [ "$side" = new ] && program=$new
        "$program" "$command" "$in" "$side-$n.$suffix" "$@" >/dev/null 2>"$side-$n.err" \
            || echo "  $side failed: $(cat "$side-$n.err")"
    done
    if [ -s "old-$n.$suffix" ] && cmp -s "old-$n.$suffix" "new-$n.$suffix"; then
        same=$((same + 1))
        echo "same    $command $in .$suffix $*"
    else
        differ=$((differ + 1))
        echo "DIFFER  $command $in .$suffix $*"
    fi
}

run a.wav wav apply --effect compressor
run a.wav flac apply --effect compressor --bits 16
run a.wav wav apply --effect amplify --param gain=-6 --bits 16 --dither triangular
run a.wav aiff apply --effect parametricEq --param band2Gain=6 --bits 24
run a.wav wav apply --effect limiter --float
run a.wav wav apply --rack-preset "Vocal Enhancer" --bits 24
run a.wav flac apply --rack-preset "Podcast Voice"
run a.wav wav apply --effect studioReverb --bits 24
run a.wav wav apply --effect reverse --bits 24
run a.wav mp3 apply --effect compressor --bitrate 192
run b.flac flac apply --effect deEsser
run b.flac wav apply --effect multibandCompressor --bits 24
run c.wav wav apply --effect stereoWidth --float
run c.wav wav apply --effect distortion --bits 16 --dither noise_shaped
run d.mp3 wav apply --effect gate --bits 16
run a.wav wav normalize
run a.wav wav normalize --peak -3 --bits 16
run a.wav flac normalize --lufs -16
run a.wav wav normalize --lufs -23 --true-peak -2 --float
run a.wav aiff normalize --lufs -10 --true-peak -1 --bits 24
run b.flac flac normalize --lufs -18
run b.flac wav normalize --peak -1 --bits 24
run c.wav wav normalize --lufs -14 --bits 16 --dither triangular
run c.wav flac normalize
run d.mp3 wav normalize --lufs -16 --bits 24
run d.mp3 mp3 normalize --peak -1

echo "$same of $n identical"
[ "$differ" -eq 0 ]
