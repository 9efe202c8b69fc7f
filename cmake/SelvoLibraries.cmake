# The outside libraries our targets link besides the framework (whose codecs cmake/SelvoJuce.cmake gives).
#
#   Threads::Threads   the hosts and benchmarks that start their own threads
#   selvo_fftw         FFTW (single precision), where the machine has it: only the FFT's tests and the
#                      benchmark use it, as the reference our own FFT is checked and timed against.
#                      SELVO_HAVE_FFTW says whether it is there.
#   selvo_soxr         libsoxr, the sample-rate converter of impulse-response files and of the renderer's input:
#                      Debian's libsoxr-dev on Linux; in the Windows cross build the pinned source
#                      (cmake/SelvoPins.cmake), built as a static library with the cross compiler
#                      (cmake/SelvoSoxr.cmake), so that the plug-in still imports only Windows' own DLLs.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Debian's libfftw3-dev through pkg-config, or an FFTW installed with its own CMake package; the Windows cross
# build has none (and must not take the build machine's from pkg-config).
add_library(selvo_fftw INTERFACE)
if(NOT WIN32)
    pkg_check_modules(SELVO_FFTW3F IMPORTED_TARGET fftw3f)
    if(SELVO_FFTW3F_FOUND)
        target_link_libraries(selvo_fftw INTERFACE PkgConfig::SELVO_FFTW3F)
        set(SELVO_HAVE_FFTW ON)
    else()
        find_package(FFTW3f CONFIG QUIET)
        if(FFTW3f_FOUND)
            target_link_libraries(selvo_fftw INTERFACE FFTW3::fftw3f)
            set(SELVO_HAVE_FFTW ON)
        endif()
    endif()
endif()

add_library(selvo_soxr INTERFACE)
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/SelvoSoxr.cmake)
    selvo_build_soxr(selvo_soxr)
else()
    pkg_check_modules(SELVO_SOXR REQUIRED IMPORTED_TARGET soxr)
    target_link_libraries(selvo_soxr INTERFACE PkgConfig::SELVO_SOXR)
endif()
