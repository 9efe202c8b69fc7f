# Run after JUCE's LV2 helper has written the bundle's dsp.ttl (cmake -D TTL=<dsp.ttl> -P this file).
#
# JUCE writes the maintainer's homepage and e-mail as URIs even when the plug-in has none, and an empty URI
# reference (<>) resolves to the ttl file's own path. The plug-in has neither, so both statements go; the
# maintainer keeps its name. The VST 3 factory information is not touched.

file(READ "${TTL}" text)
string(REGEX REPLACE "[ \t]*foaf:(homepage|mbox) <> ;\n" "" fixed "${text}")
if(NOT fixed STREQUAL text)
    file(WRITE "${TTL}" "${fixed}")
endif()
