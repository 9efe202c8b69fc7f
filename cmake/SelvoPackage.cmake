# The release archive, made by `cmake --build <build> --target package` (CPack), with a SHA-256 file beside it:
#   Linux:   KOV-SELVO-<version>-linux-x86_64.tar.gz  vst3/, lv2/, clap/ (the plug-ins, for ~/.vst3, ~/.lv2 and
#            ~/.clap), bin/ (the Standalone app and selvo-render), the README, the licence, the notices and
#            docs/ (the host and renderer pages)
#   Windows: KOV-SELVO-<version>-windows-x64.zip      VST3/KOV SELVO.vst3 and CLAP/KOV SELVO.clap (for
#            C:\Program Files\Common Files\VST3 and ...\CLAP), selvo-render.exe, the README, the licence, the
#            notices, docs/ and libsoxr's licence texts (licences/soxr/)
# Included after the renderer's target exists. The archive's install rules are the component "package", which
# a plain `cmake --install` leaves out.

if(WIN32)
    set(selvo_package_system windows-x64)
    set(selvo_package_generator ZIP)
    selvo_install_products(VST3_DESTINATION VST3 CLAP_DESTINATION CLAP PROGRAMS_DESTINATION . COMPONENT package
        EXCLUDE_FROM_ALL)
    set(selvo_package_programs .)
else()
    set(selvo_package_system linux-x86_64)
    set(selvo_package_generator TGZ)
    selvo_install_products(VST3_DESTINATION vst3 LV2_DESTINATION lv2 CLAP_DESTINATION clap PROGRAMS_DESTINATION bin
        COMPONENT package EXCLUDE_FROM_ALL)
    set(selvo_package_programs bin)
endif()
if(TARGET selvo-render)
    install(PROGRAMS $<TARGET_FILE:selvo-render> DESTINATION ${selvo_package_programs} COMPONENT package
        EXCLUDE_FROM_ALL)
endif()
install(FILES README.md LICENSE THIRD-PARTY-NOTICES.md DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
# The user's pages the README points to (hosts, the renderer) and its picture; the build's pages stay with the
# source.
install(FILES docs/hosts.md docs/renderer.md docs/editor.png DESTINATION docs COMPONENT package EXCLUDE_FROM_ALL)
# libsoxr is linked into the Windows binaries (the Linux ones use Debian's shared library): its licence goes along.
if(SELVO_SOXR_LICENCE_FILES)
    install(FILES ${SELVO_SOXR_LICENCE_FILES} DESTINATION licences/soxr COMPONENT package EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME "KOV-SELVO")
set(CPACK_PACKAGE_VENDOR "Kov Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "KOV-SELVO-${PROJECT_VERSION}-${selvo_package_system}")
# The archive the package test unpacks (including CPack reuses CPACK_PACKAGE_FILE_NAME for the source package).
if(WIN32)
    set(SELVO_PACKAGE_ARCHIVE "${CMAKE_BINARY_DIR}/package/${CPACK_PACKAGE_FILE_NAME}.zip")
else()
    set(SELVO_PACKAGE_ARCHIVE "${CMAKE_BINARY_DIR}/package/${CPACK_PACKAGE_FILE_NAME}.tar.gz")
endif()
set(CPACK_GENERATOR ${selvo_package_generator})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL package)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
include(CPack)
