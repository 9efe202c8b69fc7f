# Installing and packaging.
#
# `cmake --install <build>` copies the built bundles into the plug-in folders: with the default prefix into the
# current user's ~/.vst3, ~/.lv2 and ~/.clap (the folders DAWs scan on Linux), otherwise under <prefix>/lib/vst3,
# <prefix>/lib/lv2 and <prefix>/lib/clap. `cmake --build <build> --target package` makes the release archive
# (cmake/SelvoPackage.cmake), laid out on its own, from install rules of the component "package" that a plain
# install leaves out.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(SELVO_VST3_DESTINATION "$ENV{HOME}/.vst3" CACHE PATH "Where install puts the VST 3 bundle")
    set(SELVO_LV2_DESTINATION "$ENV{HOME}/.lv2" CACHE PATH "Where install puts the LV2 bundle")
    set(SELVO_CLAP_DESTINATION "$ENV{HOME}/.clap" CACHE PATH "Where install puts the CLAP plug-in")
else()
    set(SELVO_VST3_DESTINATION "lib/vst3" CACHE PATH "Where install puts the VST 3 bundle")
    set(SELVO_LV2_DESTINATION "lib/lv2" CACHE PATH "Where install puts the LV2 bundle")
    set(SELVO_CLAP_DESTINATION "lib/clap" CACHE PATH "Where install puts the CLAP plug-in")
endif()

set(_selvo_products "${CMAKE_CURRENT_BINARY_DIR}/KovSelvo_artefacts/$<CONFIG>")

# selvo_install_products(VST3_DESTINATION <dir> LV2_DESTINATION <dir> CLAP_DESTINATION <dir>
#                        PROGRAMS_DESTINATION <dir> [COMPONENT <name> EXCLUDE_FROM_ALL]): the plug-in in each
# format built, and the Standalone app, into those folders; in the components vst3, lv2, clap and standalone, or
# all in the one named.
function(selvo_install_products)
    cmake_parse_arguments(arg "EXCLUDE_FROM_ALL"
        "VST3_DESTINATION;LV2_DESTINATION;CLAP_DESTINATION;PROGRAMS_DESTINATION;COMPONENT" "" ${ARGN})
    set(exclude)
    if(arg_EXCLUDE_FROM_ALL)
        set(exclude EXCLUDE_FROM_ALL)
    endif()
    foreach(format vst3 lv2 clap standalone)
        set(${format} ${format})
        if(arg_COMPONENT)
            set(${format} ${arg_COMPONENT})
        endif()
    endforeach()
    if(TARGET KovSelvo_VST3)
        install(DIRECTORY "${_selvo_products}/VST3/KOV SELVO.vst3"
            DESTINATION "${arg_VST3_DESTINATION}" USE_SOURCE_PERMISSIONS COMPONENT ${vst3} ${exclude})
    endif()
    if(TARGET KovSelvo_LV2)
        install(DIRECTORY "${_selvo_products}/LV2/KOV SELVO.lv2"
            DESTINATION "${arg_LV2_DESTINATION}" USE_SOURCE_PERMISSIONS COMPONENT ${lv2} ${exclude})
    endif()
    if(TARGET KovSelvo_CLAP)
        # One file, not a bundle, on Linux and Windows.
        install(PROGRAMS "${_selvo_products}/CLAP/KOV SELVO.clap"
            DESTINATION "${arg_CLAP_DESTINATION}" COMPONENT ${clap} ${exclude})
    endif()
    if(TARGET KovSelvo_Standalone)
        install(PROGRAMS "${_selvo_products}/Standalone/KOV SELVO${CMAKE_EXECUTABLE_SUFFIX}"
            DESTINATION "${arg_PROGRAMS_DESTINATION}" COMPONENT ${standalone} ${exclude})
    endif()
endfunction()

selvo_install_products(VST3_DESTINATION "${SELVO_VST3_DESTINATION}" LV2_DESTINATION "${SELVO_LV2_DESTINATION}"
    CLAP_DESTINATION "${SELVO_CLAP_DESTINATION}" PROGRAMS_DESTINATION bin)
