# Reads the built Windows plug-in library back and checks what a host and Windows see of it: a 64-bit DLL
# that imports system DLLs only, exports exactly its format's entry points (EXPORTS: by default the three of
# VST 3; clap_entry for the CLAP plug-in), and carries its version resource and manifest; with SDK_VERSION, the
# VST 3 bundle's class information names that SDK.
#   cmake -DLIBRARY=<DLL> -DOBJDUMP=<objdump> -DWINDRES=<windres> [-DEXPORTS=a;b] [-DSDK_VERSION="VST 3.7.12"]
#         -P CheckLibraryIdentity.cmake

cmake_minimum_required(VERSION 3.22)

foreach(var LIBRARY OBJDUMP WINDRES)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
    message(FATAL_ERROR "no library at ${LIBRARY}")
endif()

set(failures "")
macro(fail text)
    string(APPEND failures "  ${text}\n")
endmacro()

# ---------------------------------------------------------------------------------------------
# Headers, imports and exports

execute_process(COMMAND ${OBJDUMP} -p "${LIBRARY}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed")
endif()

if(NOT headers MATCHES "file format pei-x86-64")
    fail("not a 64-bit x86 PE file")
endif()
if(NOT headers MATCHES "\nCharacteristics [^\n]*\n([ \t]+[^\n]*\n)*[ \t]+DLL\n")
    fail("not marked as a DLL")
endif()

# Windows' own libraries (present on every Windows x64 installation); in particular none of MinGW's
# runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), which a host would not find.
set(system_dlls
    advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 dbghelp dcomp dwrite dwmapi dxgi gdi32 imm32 iphlpapi
    kernel32 kernelbase msvcrt ntdll ole32 oleaut32 opengl32 rpcrt4 setupapi shell32 shlwapi ucrtbase user32
    uxtheme version winhttp wininet winmm ws2_32 wsock32)

string(REGEX MATCHALL "DLL Name: [^\n]+" imported "${headers}")
set(import_names "")
foreach(line IN LISTS imported)
    string(REGEX REPLACE "DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND import_names "${name}")
    string(TOLOWER "${name}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST system_dlls)
        fail("imports ${name}, which is not a Windows system DLL")
    endif()
endforeach()
if(NOT import_names)
    fail("no import table found")
endif()

# The export table's name list: lines "[   n] Name" after "[Ordinal/Name Pointer] Table".
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
set(export_names "")
if(at LESS 0)
    fail("no export name table")
else()
    string(SUBSTRING "${headers}" ${at} -1 tail)
    string(FIND "${tail}" "\n\n" end) # the table ends at the first empty line
    string(SUBSTRING "${tail}" 0 ${end} tail)
    string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] [^\n]+" entries "${tail}")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\n[ \t]*\\[ *[0-9]+\\] " "" name "${entry}")
        string(STRIP "${name}" name)
        list(APPEND export_names "${name}")
    endforeach()
endif()
if(NOT EXPORTS)
    set(EXPORTS ExitDll GetPluginFactory InitDll)
endif()
list(SORT export_names)
list(SORT EXPORTS)
if(NOT export_names STREQUAL EXPORTS)
    fail("exports '${export_names}', expected exactly '${EXPORTS}'")
endif()

# ---------------------------------------------------------------------------------------------
# Resources, decompiled by windres

execute_process(COMMAND ${WINDRES} -J coff -O rc -i "${LIBRARY}" OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${WINDRES} could not read the resources")
endif()

string(REGEX MATCHALL "VERSIONINFO" version_blocks "${rc}")
list(LENGTH version_blocks version_count)
if(NOT version_count EQUAL 1)
    fail("${version_count} version resources, expected one")
endif()
string(REGEX MATCH "VERSIONINFO\n(.*)\nEND\n" _ "${rc}")
set(version "${CMAKE_MATCH_1}")

foreach(check
        "FILEVERSION 0, 1, 0, 0\n"
        "PRODUCTVERSION 0, 1, 0, 0\n"
        "BLOCK \"040904E4\"\n"
        "VALUE \"Translation\", 0x409, 1252\n")
    string(FIND "${version}" "${check}" found)
    if(found LESS 0)
        string(STRIP "${check}" shown)
        fail("version resource lacks: ${shown}")
    endif()
endforeach()

set(expected_strings
    "CompanyName=Kov Audio"
    "FileDescription=KOV SELVO"
    "FileVersion=0.1.0"
    "ProductName=KOV SELVO"
    "ProductVersion=0.1.0")
string(REGEX MATCHALL "VALUE \"[A-Za-z]+\", \"[^\"]*\"" values "${version}")
set(strings "")
foreach(value IN LISTS values)
    string(REGEX REPLACE "VALUE \"([A-Za-z]+)\", \"([^\"]*)\"" "\\1=\\2" pair "${value}")
    list(APPEND strings "${pair}")
endforeach()
list(SORT strings)
if(NOT strings STREQUAL expected_strings)
    fail("version strings are '${strings}', expected '${expected_strings}'")
endif()

# The manifest: resource 2 of type 24 (RT_MANIFEST), the one Windows reads for a DLL.
string(REGEX MATCH "\n2 24 [^\n]*\nBEGIN\n(([^\n]*\n)*)END" _ "${rc}")
set(manifest "${CMAKE_MATCH_1}")
string(REPLACE "\"\"" "\"" manifest "${manifest}")
if(NOT manifest)
    fail("no manifest (resource 2 of type 24)")
else()
    if(NOT manifest MATCHES "requestedExecutionLevel level=\"asInvoker\"")
        fail("the manifest does not request asInvoker")
    endif()
    if(NOT manifest MATCHES "name=\"Microsoft\\.Windows\\.Common-Controls\" version=\"6\\.0\\.0\\.0\"")
        fail("the manifest does not depend on Microsoft.Windows.Common-Controls 6.0.0.0")
    endif()
endif()

# The class information a host reads: with SDK_VERSION given, every class of the bundle's moduleinfo.json
# (which JUCE 8 writes from the library's factory) names that VST 3 SDK.
if(SDK_VERSION)
    get_filename_component(contents "${LIBRARY}" DIRECTORY)
    get_filename_component(contents "${contents}" DIRECTORY)
    set(moduleinfo "${contents}/Resources/moduleinfo.json")
    if(NOT EXISTS "${moduleinfo}")
        fail("no ${moduleinfo}")
    else()
        file(READ "${moduleinfo}" info)
        string(REGEX MATCHALL "\"SDKVersion\": \"[^\"]*\"" sdk_versions "${info}")
        list(LENGTH sdk_versions class_count)
        if(class_count EQUAL 0)
            fail("moduleinfo.json names no class's SDK version")
        endif()
        foreach(entry IN LISTS sdk_versions)
            if(NOT entry STREQUAL "\"SDKVersion\": \"${SDK_VERSION}\"")
                fail("class information gives ${entry}, expected ${SDK_VERSION}")
            endif()
        endforeach()
    endif()
endif()

file(SIZE "${LIBRARY}" size)
list(JOIN import_names ", " import_list)
list(JOIN export_names ", " export_list)
message("${LIBRARY}: ${size} bytes\n  imports: ${import_list}\n  exports: ${export_list}\n"
        "  version: ${strings}\n  class information: ${class_count} classes, ${SDK_VERSION}")

if(failures)
    message(FATAL_ERROR "The library's identity is wrong:\n${failures}")
endif()
