# libsoxr for the Windows cross build: the pinned source tree (cmake/SelvoPins.cmake; got as every pinned tree
# is, cmake/SelvoSources.cmake: SELVO_SOXR_DIR, ../shared/soxr-0.1.3, or the checked download), built with the
# same toolchain as a static library: no OpenMP (the converter runs on one thread), none of its tests,
# examples or libsamplerate-like bindings. Its licence texts go into the Windows package.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/SelvoSources.cmake)

set(SELVO_SOXR_DIR "" CACHE PATH "A local libsoxr 0.1.3 tree to build the Windows converter from")

# selvo_build_soxr(<interface target>): the target then gives soxr.h and links the static library.
function(selvo_build_soxr target)
    selvo_source_tree(SOXR SELVO_SOXR_DIR soxr_tree)
    set(prefix "${CMAKE_BINARY_DIR}/soxr")
    set(library "${prefix}/lib/libsoxr.a")
    set(launcher "")
    if(SELVO_CCACHE)
        set(launcher "-DCMAKE_C_COMPILER_LAUNCHER=${SELVO_CCACHE}")
    endif()
    ExternalProject_Add(selvo_soxr_build
        SOURCE_DIR "${soxr_tree}"
        PREFIX "${prefix}/build"
        INSTALL_DIR "${prefix}"
        CMAKE_ARGS
            "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
            -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
            -DLIB_INSTALL_DIR=<INSTALL_DIR>/lib
            -DBUILD_SHARED_LIBS=OFF
            -DBUILD_TESTS=OFF
            -DBUILD_EXAMPLES=OFF
            -DWITH_OPENMP=OFF
            -DWITH_LSR_BINDINGS=OFF
            -DWITH_AVFFT=OFF
            ${launcher}
        BUILD_BYPRODUCTS "${library}")
    file(MAKE_DIRECTORY "${prefix}/include")
    add_library(selvo_soxr_static STATIC IMPORTED GLOBAL)
    set_target_properties(selvo_soxr_static PROPERTIES
        IMPORTED_LOCATION "${library}"
        INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
    target_link_libraries(${target} INTERFACE selvo_soxr_static)
    # What compiles against soxr.h waits for the build (selvo_impulse names it).
    set(SELVO_SOXR_BUILD_TARGET selvo_soxr_build PARENT_SCOPE)
    # The PFFFT code libsoxr carries asks binaries to reproduce its notice, which is the head of its source.
    file(READ "${soxr_tree}/src/pffft.c" pffft)
    string(FIND "${pffft}" "/* Copyright" start)
    string(SUBSTRING "${pffft}" ${start} -1 pffft)
    string(FIND "${pffft}" "*/" end)
    string(SUBSTRING "${pffft}" 0 ${end} pffft)
    file(WRITE "${prefix}/PFFFT-LICENCE.txt" "PFFFT, in libsoxr 0.1.3 (src/pffft.c):\n\n${pffft}*/\n")
    set(SELVO_SOXR_LICENCE_FILES "${soxr_tree}/LICENCE" "${soxr_tree}/COPYING.LGPL" "${prefix}/PFFFT-LICENCE.txt"
        PARENT_SCOPE)
endfunction()
