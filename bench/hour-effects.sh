#!/bin/bash
# Time and peak memory of every effect over an hour of stereo 48 kHz audio, applied as an
# agent applies it (a run script: open_file, apply_effect over the whole file), beside the
# same treatment by sox where sox has one. Usage:
#   bench/hour-effects.sh BUILD/wavelark-cli [EFFECT ...]
# Prints a Markdown table: effect, seconds (wall clock and on the processors), peak MB, and
# the same of sox.
# Needs sox and GNU time; the hour file and the run folders live in a temporary folder.
set -u
cli=$(realpath "$1")
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/wl-hour-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WAVELARK_CLI_SETTINGS_DIR="$work/settings"
cd "$work" || exit 1

# Pink noise with a tone on top: noise for the restoration effects to find, a tone for the
# pitch and dynamics effects to follow. 16-bit, as recordings of an hour usually come.
sox -n -r 48000 -c 2 -b 16 hour.wav synth 3600 pinknoise vol 0.3 synth 3600 sine mix 440 vol 0.5

if [ $# -gt 0 ]; then
    effects=("$@")
else
    mapfile -t effects < <("$cli" help effects | sed -n 's/^\([a-zA-Z][a-zA-Z0-9]*\) - .*/\1/p' | sort -u)
fi

# The parameters an effect needs besides its defaults.
params_of() {
    case $1 in
    noiseReduction) echo '{"noisePrint": "np1"}' ;;
    stretch) echo '{"ratio": 150}' ;;
    pitchShift) echo '{"semitones": 3}' ;;
    *) echo '{}' ;;
    esac
}

# sox's nearest treatment, where it has one.
sox_of() {
    case $1 in
    amplify) echo "vol -6dB" ;;
    invert) echo "vol -1" ;;
    reverse) echo "reverse" ;;
    fadeIn) echo "fade t 3600" ;;
    fadeOut) echo "fade t 0 3600 3600" ;;
    normalize) echo "norm -1" ;;
    dcOffset) echo "highpass 5" ;;
    stretch) echo "tempo 0.6667" ;;
    pitchShift) echo "pitch 300" ;;
    echo) echo "echo 0.8 0.9 500 0.5" ;;
    delay) echo "delay 0.5 0.5" ;;
    chorus) echo "chorus 0.7 0.9 55 0.4 0.25 2 -t" ;;
    flanger) echo "flanger" ;;
    phaser) echo "phaser 0.8 0.74 3 0.4 0.5 -t" ;;
    tremolo) echo "tremolo 5 50" ;;
    studioReverb) echo "reverb" ;;
    compressor) echo "compand 0.01,0.2 -60,-60,-20,-14,0,-6 0 -90 0.01" ;;
    parametricEq) echo "equalizer 1000 1q 6" ;;
    noiseReduction) echo "noisered $work/noise.prof 0.3" ;;
    distortion) echo "overdrive 10" ;;
    *) echo "" ;;
    esac
}

sox -V0 hour.wav -n trim 0 1 noiseprof noise.prof 2>/dev/null

echo "| effect | seconds | CPU seconds | peak MB | sox | sox seconds | sox CPU seconds | sox peak MB |"
echo "|---|---:|---:|---:|---|---:|---:|---:|"
for effect in "${effects[@]}"; do
    params=$(params_of "$effect")
    cat > "$effect.json" <<EOF
[
  {"tool": "open_file", "arguments": {"path": "$work/hour.wav"}},
  {"tool": "noise_print", "arguments": {"range": [0, 48000]}},
  {"tool": "apply_effect", "arguments": {"effect": "$effect", "range": "all", "params": $params}}
]
EOF
    /usr/bin/time -f "%e %U %S %M" -o "$effect.time" "$cli" run "$effect.json" >"$effect.out" 2>"$effect.err"
    status=$?
    read -r seconds user system kilobytes < <(tail -1 "$effect.time")
    ours="$seconds | $(awk "BEGIN { print $user + $system }") | $((kilobytes / 1024))"
    [ $status -eq 0 ] || ours="failed: $(head -c 120 "$effect.err" | tr '\n|' '  ') | |"
    treatment=$(sox_of "$effect")
    reference="| - | - | - | -"
    if [ -n "$treatment" ]; then
        # shellcheck disable=SC2086
        /usr/bin/time -f "%e %U %S %M" -o "$effect.sox" sox -V0 hour.wav "sox-$effect.wav" $treatment 2>/dev/null
        read -r sseconds suser ssystem skilobytes < <(tail -1 "$effect.sox")
        reference="| \`$treatment\` | $sseconds | $(awk "BEGIN { print $suser + $ssystem }") | $((skilobytes / 1024))"
        rm -f "sox-$effect.wav"
    fi
    echo "| $effect | $ours $reference |"
    rm -rf "$work/settings/Temp"
done
