# JUCE 8 built with MinGW-w64 (included by SelvoWindows.cmake with a JUCE 8 tree; see cmake/patches/).

# Headers. MinGW-w64 10 has Direct2D up to d2d1_1.h, and of UI Automation only the base provider interfaces.
# Wine's development headers (Debian's libwine-dev) have Direct2D 1.2 and 1.3 and more of UI Automation; only
# those files are exposed, from a folder of links made here (the rest of Wine's headers would replace MinGW's).
# cmake/windows/mingw-include/ comes first: it includes them and declares the little they still lack.
set(SELVO_WINE_INCLUDE_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's Windows headers (libwine-dev)")
set(selvo_wine_headers
    d2d1_2.h d2d1_3.h d2d1effects_1.h d2d1effects_2.h
    uiautomation.h uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h)
set(selvo_wine_links "${CMAKE_BINARY_DIR}/wine-headers")
file(MAKE_DIRECTORY "${selvo_wine_links}")
foreach(header IN LISTS selvo_wine_headers)
    if(NOT EXISTS "${SELVO_WINE_INCLUDE_DIR}/${header}")
        message(FATAL_ERROR "${SELVO_WINE_INCLUDE_DIR}/${header} is missing: the JUCE 8 Windows build needs "
                            "Debian's libwine-dev (scripts/install-deps.sh installs it)")
    endif()
    file(CREATE_LINK "${SELVO_WINE_INCLUDE_DIR}/${header}" "${selvo_wine_links}/${header}" SYMBOLIC)
endforeach()
# (BEFORE puts each folder in front in turn: the last one named is searched first.)
include_directories(BEFORE SYSTEM "${selvo_wine_links}" "${CMAKE_CURRENT_LIST_DIR}/mingw-include")

# JUCE 7 left Windows Media out of MinGW builds (MinGW has no wmsdk headers); so does this one.
add_compile_definitions(JUCE_USE_WINDOWS_MEDIA_FORMAT=0)

# JUCE 8 names its Windows libraries only to MSVC (#pragma comment(lib)): every target links them here.
link_libraries(
    d2d1 d3d11 dcomp dxgi dwrite dwmapi dxguid dbghelp
    uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32 comdlg32 comctl32 shlwapi rpcrt4 winmm opengl32)
