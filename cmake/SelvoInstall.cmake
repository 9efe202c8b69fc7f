# `cmake --install <build>` copies the built bundles into the plug-in folders: with the default prefix
# into the current user's ~/.vst3, ~/.lv2 and ~/.clap (the folders DAWs scan on Linux), otherwise under
# <prefix>/lib/vst3, <prefix>/lib/lv2 and <prefix>/lib/clap.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(SELVO_VST3_DESTINATION "$ENV{HOME}/.vst3" CACHE PATH "Where install puts the VST 3 bundle")
    set(SELVO_LV2_DESTINATION "$ENV{HOME}/.lv2" CACHE PATH "Where install puts the LV2 bundle")
    set(SELVO_CLAP_DESTINATION "$ENV{HOME}/.clap" CACHE PATH "Where install puts the CLAP plug-in")
else()
    set(SELVO_VST3_DESTINATION "lib/vst3" CACHE PATH "Where install puts the VST 3 bundle")
    set(SELVO_LV2_DESTINATION "lib/lv2" CACHE PATH "Where install puts the LV2 bundle")
    set(SELVO_CLAP_DESTINATION "lib/clap" CACHE PATH "Where install puts the CLAP plug-in")
endif()

get_target_property(_selvo_artefacts KovSelvo JUCE_PLUGIN_ARTEFACT_FILE)
set(_selvo_products "${CMAKE_CURRENT_BINARY_DIR}/KovSelvo_artefacts/$<CONFIG>")

if(TARGET KovSelvo_VST3)
    install(DIRECTORY "${_selvo_products}/VST3/KOV SELVO.vst3"
        DESTINATION "${SELVO_VST3_DESTINATION}" USE_SOURCE_PERMISSIONS COMPONENT vst3)
endif()
if(TARGET KovSelvo_LV2)
    install(DIRECTORY "${_selvo_products}/LV2/KOV SELVO.lv2"
        DESTINATION "${SELVO_LV2_DESTINATION}" USE_SOURCE_PERMISSIONS COMPONENT lv2)
endif()
if(TARGET KovSelvo_CLAP)
    # One file, not a bundle, on Linux and Windows.
    install(PROGRAMS "${_selvo_products}/CLAP/KOV SELVO.clap"
        DESTINATION "${SELVO_CLAP_DESTINATION}" COMPONENT clap)
endif()
if(TARGET KovSelvo_Standalone)
    install(PROGRAMS "${_selvo_products}/Standalone/KOV SELVO"
        DESTINATION bin COMPONENT standalone)
endif()
