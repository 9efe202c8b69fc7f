# shellcheck shell=bash
# What the scripts pass to the build about the pinned source trees (cmake/SelvoPins.cmake), from the
# environment, and the check that the build can get them. Sourced by test.sh and demo.sh from the checkout's
# top folder.
#   SELVO_JUCE_DIR            a local JUCE 8.0.4 tree
#   SELVO_WINDOWS_JUCE_DIR    a local JUCE tree for the Windows build only (test.sh; default SELVO_JUCE_DIR)
#   SELVO_CLAP_JUCE_EXTENSIONS_DIR   a local clap-juce-extensions tree (with its clap-libs/)
#   SELVO_SOXR_DIR            a local libsoxr 0.1.3 tree (the Windows build only)
#   SELVO_SOXR_URL            where the Windows build downloads libsoxr's source archive from
#   SELVO_LOCAL_TREES         a folder of copies by folder name (default: ../shared beside the checkout)
#   SELVO_<NAME>_GIT_REPOSITORY, SELVO_<NAME>_GIT_COMMIT   where a tree is fetched from, and its commit there

# The cache variables for every SELVO_<NAME>_GIT_*, SELVO_LOCAL_TREES and SELVO_CLAP_JUCE_EXTENSIONS_DIR set in
# the environment, one a line (the JUCE trees' variables depend on the configuration: see test.sh).
selvo_source_args() {
    local name
    for name in $(compgen -v | grep -E '^SELVO_[A-Z0-9]+_GIT_(REPOSITORY|COMMIT)$'); do
        echo "-D$name=${!name}"
    done
    [ -z "${SELVO_LOCAL_TREES+set}" ] || echo "-DSELVO_LOCAL_TREES=$SELVO_LOCAL_TREES"
    [ -z "${SELVO_CLAP_JUCE_EXTENSIONS_DIR:-}" ] ||
        echo "-DSELVO_CLAP_JUCE_EXTENSIONS_DIR=$SELVO_CLAP_JUCE_EXTENSIONS_DIR"
    [ -z "${SELVO_SOXR_DIR:-}" ] || echo "-DSELVO_SOXR_DIR=$SELVO_SOXR_DIR"
    [ -z "${SELVO_SOXR_URL:-}" ] || echo "-DSELVO_SOXR_URL=$SELVO_SOXR_URL"
}

# selvo_check_trees NAME...: prints nothing when the build can get every named tree, otherwise one line that
# names the first it cannot get and how to provide it. Needs cmake.
selvo_check_trees() {
    local trees
    trees=$(IFS=';' && echo "$*")
    cmake "-DTREES=$trees" "-DLOCAL_TREES=${SELVO_LOCAL_TREES-$(cd .. && pwd)/shared}" \
        "-DJUCE8_DIR=${SELVO_JUCE_DIR:-}" "-DJUCE7_DIR=${SELVO_WINDOWS_JUCE_DIR:-}" \
        "-DCLAP_DIR=${SELVO_CLAP_JUCE_EXTENSIONS_DIR:-}" "-DSOXR_DIR=${SELVO_SOXR_DIR:-}" \
        "-DSOXR_URL=${SELVO_SOXR_URL:-}" \
        "-DJUCE8_REPOSITORY=${SELVO_JUCE8_GIT_REPOSITORY:-}" "-DJUCE7_REPOSITORY=${SELVO_JUCE7_GIT_REPOSITORY:-}" \
        "-DCLAP_REPOSITORY=${SELVO_CLAP_GIT_REPOSITORY:-}" \
        -DHINT_JUCE8=SELVO_JUCE_DIR -DHINT_JUCE7=SELVO_WINDOWS_JUCE_DIR -DHINT_CLAP=SELVO_CLAP_JUCE_EXTENSIONS_DIR \
        -DHINT_SOXR=SELVO_SOXR_DIR \
        -P cmake/SelvoCheckSources.cmake 2>&1
}
