#!/usr/bin/env bash
# The Makefile's install steps. A new machine's install prints thousands of lines of apt's
# and dpkg's progress that say nothing a newcomer acts on; each step prints one line here
# (what it installs, how many packages that came to, where the output went), the output
# itself goes to BUILD/install.log, and a step that fails shows the end of its own output
# and exits non-zero.
#
#   install-packages.sh apt BUILD PACKAGE...   the named Debian packages that are missing
#   install-packages.sh npm BUILD FOLDER       FOLDER's npm packages, by its lockfile
set -u

kind=${1:?kind}
build=${2:?build folder}
shift 2
mkdir -p "$build" || exit 1
log="$build/install.log"
log_path=$(cd "$build" && pwd)/install.log
sudo=
[ "$(id -u)" = 0 ] || sudo=sudo

# Runs a command with its output appended to the log; on a failure ends the step's line,
# shows the last lines the step wrote and exits.
step_start=
logged() {
    "$@" >>"$log_path" 2>&1 </dev/null && return 0
    local rc=$? name=$1 word
    for word in "$@"; do
        case "$word" in sudo | env | *=*) ;; *) name=$word; break ;; esac
    done
    echo " failed ($name exited with $rc); the end of $log:"
    tail -n +"$step_start" "$log_path" | tail -n 60
    exit 1
}

begin() {
    printf '\n== %s: %s\n' "$(date '+%F %T')" "$1" >>"$log_path"
    step_start=$(($(wc -l <"$log_path") + 1))
    started=$(date +%s)
}

installed_count() {
    dpkg-query -W -f='${db:Status-Abbrev}\n' 2>/dev/null | grep -c '^ii'
}

case "$kind" in
apt)
    missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || exit 0
    # A password is asked for here, on the terminal, before the step's output goes to the log.
    [ -z "$sudo" ] || sudo -v || exit 1
    printf 'Installing %s (apt-get, output in %s) ...' "${missing[*]}" "$log"
    begin "apt-get install ${missing[*]}"
    before=$(installed_count)
    # The package lists are fetched first, unless this build folder fetched them in the last
    # hour (`make test` right after `make run`: fetching them again takes longer than
    # installing some packages).
    fetched="$build/.apt-lists-fetched"
    if [ -z "$(find "$fetched" -mmin -60 2>/dev/null)" ]; then
        logged $sudo apt-get update -q
        touch "$fetched"
    fi
    logged $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    size=$(tail -n +"$step_start" "$log_path" | sed -n 's/^Need to get \([^ ]* [kMG]\{0,1\}B\).*/\1/p' | tail -n 1)
    echo " $(($(installed_count) - before)) packages, ${size:-0 B} fetched, $(($(date +%s) - started)) s"
    ;;
npm)
    folder=${1:?folder}
    # Fetched again only when the lockfile changed, so a set-up machine needs no network.
    cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json" && exit 0
    printf 'Installing the npm packages of %s (npm ci, output in %s) ...' "$folder/package-lock.json" "$log"
    begin "npm ci in $folder"
    (cd "$folder" && logged npm ci --no-audit --no-fund)
    [ $? = 0 ] || exit 1
    cp "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"
    count=$(tail -n +"$step_start" "$log_path" | sed -n 's/^added \([0-9]*\) package.*/\1/p' | tail -n 1)
    echo " ${count:-0} packages, $(($(date +%s) - started)) s"
    ;;
*)
    echo "install-packages.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac
