# The outside libraries our targets link besides the framework (whose codecs cmake/SelvoJuce.cmake gives).
#
#   Threads::Threads   the hosts and benchmarks that start their own threads
#   selvo_fftw         FFTW (single precision), where the machine has it: only the FFT's tests and the
#                      benchmark use it, as the reference our own FFT is checked and timed against.
#                      SELVO_HAVE_FFTW says whether it is there.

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
