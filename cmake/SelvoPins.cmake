# The outside source trees the build uses, each pinned to one commit or archive. Read by the build (SelvoSources.cmake)
# and by the test script's availability check (SelvoCheckSources.cmake), so both name the same trees.
#
# For each tree NAME: SELVO_PIN_<NAME>_REPOSITORY (where it is fetched from), SELVO_PIN_<NAME>_COMMIT (the
# pinned commit; git checks the fetched objects against it) and SELVO_PIN_<NAME>_FOLDER (the name of a copy
# beside the checkout, ../shared/<folder>, used instead of fetching when it is there).

# JUCE 8.0.4: the framework of every build but the one on Debian's package (Linux, and Windows through
# MinGW-w64 with our patch).
set(SELVO_PIN_JUCE8_REPOSITORY "https://github.com/juce-framework/JUCE.git")
set(SELVO_PIN_JUCE8_COMMIT 51d11a2be6d5c97ccf12b4e5e827006e19f0555a)
set(SELVO_PIN_JUCE8_FOLDER juce-8.0.4)

# JUCE 7.0.5: the hand-built fallback of the Windows build (preset windows-juce7), which MinGW-w64 builds
# unpatched.
set(SELVO_PIN_JUCE7_REPOSITORY "https://github.com/juce-framework/JUCE.git")
set(SELVO_PIN_JUCE7_COMMIT 69795dc8e589a9eb5df251b6dd994859bf7b3fab)
set(SELVO_PIN_JUCE7_FOLDER juce-7.0.5)

# clap-juce-extensions, the CLAP wrapper, with the CLAP headers (1.2.7) and helpers as submodules in clap-libs/.
set(SELVO_PIN_CLAP_REPOSITORY "https://github.com/free-audio/clap-juce-extensions.git")
set(SELVO_PIN_CLAP_COMMIT 51a9359315298de632cf44e9d7524940868441e6)
set(SELVO_PIN_CLAP_FOLDER clap-juce-extensions)
set(SELVO_PIN_CLAP_SUBMODULES ON)

# libsoxr 0.1.3, the sample-rate converter, for the Windows build (the Linux builds link Debian's libsoxr-dev,
# the same version): Debian's source tarball of it, from the Debian mirror apt is set up with, checked against
# its SHA-256 (the one Debian's libsoxr_0.1.3-4.dsc lists). An archive, not a repository: for such a tree
# SELVO_PIN_<NAME>_ARCHIVE is its path on the mirror and SELVO_PIN_<NAME>_SHA256 the pin.
set(SELVO_PIN_SOXR_ARCHIVE "pool/main/libs/libsoxr/libsoxr_0.1.3.orig.tar.xz")
set(SELVO_PIN_SOXR_SHA256 b111c15fdc8c029989330ff559184198c161100a59312f5dc19ddeb9b5a15889)
set(SELVO_PIN_SOXR_FOLDER soxr-0.1.3)
