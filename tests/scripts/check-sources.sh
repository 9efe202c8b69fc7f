#!/usr/bin/env bash
# How the build gets the pinned trees, tried where there is no network:
#   check-sources.sh fetch <checkout> <JUCE 8.0.4 tree> <work folder>
#       makes a git repository of the tree, points the fetch at it and configures the tiny consumer in
#       tests/fetch: the pinned-commit fetch works, and a commit the repository lacks fails with one line
#   check-sources.sh archive <checkout> <work folder>
#       an archive that is not the pinned one (a tree of the right name, other bytes) offered as libsoxr's
#       source: the download is refused for its SHA-256, with one line saying how to provide the source
#   check-sources.sh offline-test <checkout> <work folder>
#   check-sources.sh offline-demo <checkout> <work folder>
#       a copy of the checkout with no ../shared beside it and a fetch that cannot reach its repository:
#       scripts/test.sh stops within a minute with one line naming what is missing; scripts/demo.sh renders
#       on Debian's JUCE package instead and says so
set -euo pipefail

mode=$1 checkout=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A copy of the checkout's files (as git tracks them, with their changes) in <work>/clone: nothing beside it.
copy_checkout() {
    local into=$1/clone
    rm -rf "$1"
    mkdir -p "$into"
    (cd "$checkout" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf -) | (cd "$into" && tar xf -)
    git -C "$into" init -q
    echo "$into"
}

# Nothing of the caller's own trees or mirrors may leak in.
unset SELVO_JUCE_DIR SELVO_WINDOWS_JUCE_DIR SELVO_LOCAL_TREES SELVO_CLAP_JUCE_EXTENSIONS_DIR
for name in $(compgen -v | grep -E '^SELVO_[A-Z0-9]+_GIT_(REPOSITORY|COMMIT)$' || true); do
    unset "$name"
done
unreachable=file:///nonexistent/JUCE.git

case $mode in
    fetch)
        tree=$3 work=$4
        rm -rf "$work"
        mkdir -p "$work"
        repository=$work/juce.git
        cp -r "$tree" "$repository"
        chmod -R u+w "$repository"
        rm -rf "$repository/.git" # a fetched tree is a checkout already: a repository of its files, fresh
        git -C "$repository" init -q
        git -C "$repository" add -A
        git -C "$repository" -c user.name=test -c user.email=test@localhost commit -qm "JUCE 8.0.4"
        commit=$(git -C "$repository" rev-parse HEAD)

        log=$work/consumer.log
        cmake -S "$checkout/tests/fetch" -B "$work/consumer" "-DSELVO_SOURCE_DIR=$checkout" -DSELVO_LOCAL_TREES= \
            "-DSELVO_JUCE8_GIT_REPOSITORY=file://$repository" "-DSELVO_JUCE8_GIT_COMMIT=$commit" >"$log" 2>&1 ||
            fail "the consumer did not configure: $(cat "$log")"
        grep -q "juce-8.0.4: .* (file://$repository at $commit)" "$log" || fail "the tree was not fetched: $(cat "$log")"
        fetched=$(sed -n 's/^-- consumer: JUCE 8.0.4 at //p' "$log")
        [ "$(git -C "$fetched" rev-parse HEAD)" = "$commit" ] || fail "the fetched tree is not at $commit"
        [ "$(git -C "$fetched" rev-parse --is-shallow-repository)" = true ] || fail "the fetch was not shallow"
        diff -rq --exclude=.git "$tree" "$fetched" >/dev/null || fail "the fetched tree differs from $tree"

        # A commit the repository does not have: the configure fails and says what and how.
        missing=0000000000000000000000000000000000000001
        if cmake -S "$checkout/tests/fetch" -B "$work/wrong" "-DSELVO_SOURCE_DIR=$checkout" -DSELVO_LOCAL_TREES= \
            "-DSELVO_JUCE8_GIT_REPOSITORY=file://$repository" "-DSELVO_JUCE8_GIT_COMMIT=$missing" >"$log" 2>&1; then
            fail "a commit the repository lacks configured"
        fi
        grep -q "Cannot fetch juce-8.0.4 ($missing) from file://$repository" "$log" ||
            fail "no clear message for a missing commit: $(cat "$log")"
        grep -q "SELVO_JUCE_DIR" "$log" || fail "the message does not say how to give a local tree: $(cat "$log")"
        echo "fetched juce-8.0.4 at $commit from a local repository, shallow and identical to the tree"
        ;;
    archive)
        work=$3
        rm -rf "$work"
        mkdir -p "$work/soxr-0.1.3/src"
        echo "project(soxr C)" >"$work/soxr-0.1.3/CMakeLists.txt"
        touch "$work/soxr-0.1.3/src/soxr.h"
        tar -C "$work" -cJf "$work/impostor.tar.xz" soxr-0.1.3
        log=$work/consumer.log
        if cmake -S "$checkout/tests/fetch" -B "$work/consumer" "-DSELVO_SOURCE_DIR=$checkout" -DSELVO_LOCAL_TREES= \
            -DSELVO_FETCH_TREE=SOXR "-DSELVO_SOXR_URL=file://$work/impostor.tar.xz" >"$log" 2>&1; then
            fail "an archive with another SHA-256 was taken: $(cat "$log")"
        fi
        pinned=$(sed -n 's/^set(SELVO_PIN_SOXR_SHA256 \([0-9a-f]*\))$/\1/p' "$checkout/cmake/SelvoPins.cmake")
        [ ${#pinned} = 64 ] || fail "no SHA-256 pinned for libsoxr in cmake/SelvoPins.cmake"
        { grep -q "does not match expected value" "$log" && grep -q "$pinned" "$log"; } ||
            fail "the refusal does not name the hash: $(cat "$log")"
        [ ! -e "$work/consumer/_deps/selvo_soxr-src/src/soxr.h" ] || fail "the refused archive was unpacked"

        # The same check offline for the test script: with no mirror to reach it stops with one line.
        line=$(cmake -DTREES=SOXR -DLOCAL_TREES= "-DSOXR_URL=file://$work/impostor.tar.xz" -DHINT_SOXR=SELVO_SOXR_DIR \
            -P "$checkout/cmake/SelvoCheckSources.cmake" 2>&1)
        { [ "$(wc -l <<<"$line")" = 1 ] && grep -q "^soxr-0.1.3 is missing: .*SELVO_SOXR_DIR.*$pinned" <<<"$line"; } ||
            fail "the availability check does not refuse it in one line: $line"
        echo "an archive other than the pinned libsoxr source is refused: $line"
        ;;
    offline-test)
        clone=$(copy_checkout "$3")
        started=$SECONDS
        status=0
        SELVO_JUCE8_GIT_REPOSITORY=$unreachable "$clone/scripts/test.sh" >"$3/out.log" 2>"$3/err.log" || status=$?
        took=$((SECONDS - started))
        [ "$status" = 3 ] || fail "test.sh exited $status, not 3: $(cat "$3/out.log" "$3/err.log")"
        [ "$took" -lt 60 ] || fail "test.sh took $took s to stop"
        [ "$(wc -l <"$3/err.log")" = 1 ] || fail "test.sh said more than one line: $(cat "$3/err.log")"
        grep -q "^juce-8.0.4 is missing: .*SELVO_JUCE_DIR.*$unreachable" "$3/err.log" ||
            fail "the line does not name the tree and how to provide it: $(cat "$3/err.log")"
        [ ! -e "$clone/build-tests" ] || fail "test.sh started a build"
        echo "test.sh stopped after $took s: $(cat "$3/err.log")"
        ;;
    offline-demo)
        clone=$(copy_checkout "$3")
        SELVO_JUCE8_GIT_REPOSITORY=$unreachable "$clone/scripts/demo.sh" >"$3/out.log" 2>&1 ||
            fail "demo.sh failed: $(tail -30 "$3/out.log")"
        [ "$(grep -c "^Building on Debian's JUCE package" "$3/out.log")" = 1 ] ||
            fail "demo.sh did not say once that it builds on Debian's package: $(head -5 "$3/out.log")"
        grep -q "^sdk version: VST 3.7.2" "$3/out.log" || fail "the demo's plug-in is not on JUCE 7.0.5"
        size=$(stat -c %s "$clone/out/demo.wav")
        [ "$size" -gt 100000 ] || fail "out/demo.wav is only $size bytes"
        echo "demo.sh rendered $size bytes on Debian's package: $(grep "^Building on" "$3/out.log")"
        ;;
    *) fail "unknown mode $mode" ;;
esac
