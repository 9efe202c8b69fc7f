# Cross-compiles for Windows x64 with Debian's MinGW-w64 compilers (package g++-mingw-w64-x86-64-posix).
# The posix flavour is needed: its std::thread, std::mutex and std::condition_variable are complete.
#   cmake -S . -B build-windows --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
# (the build gets its pinned JUCE tree itself: see cmake/SelvoSources.cmake)
# JUCE builds its juceaide helper with the host's compiler at configure time, outside this toolchain.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SELVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SELVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SELVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SELVO_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${SELVO_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

set(CMAKE_FIND_ROOT_PATH /usr/${SELVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
