# Run after JUCE's LV2 helper has written the bundle's dsp.ttl
# (cmake -D TTL=<dsp.ttl> [-D "UNITS=<symbol>=<unit>,..."] -P this file).
#
# JUCE writes the maintainer's homepage and e-mail as URIs even when the plug-in has none, and an empty URI
# reference (<>) resolves to the ttl file's own path. The plug-in has neither, so both statements go; the
# maintainer keeps its name. The VST 3 factory information is not touched.
#
# A stepped parameter's named values (its lv2:scalePoint list, which hosts show as a menu) must be in the
# units of its lv2:minimum..lv2:maximum range, as the values a host sends are. JUCE 7 writes them
# normalised (0 to 1), JUCE 8 in the range; each one is written here as minimum + i * (maximum - minimum)
# / (count - 1), which leaves JUCE 8's unchanged. The ranges of stepped parameters are whole numbers.
#
# JUCE writes no units. UNITS names the unit (of the LV2 units extension: s, ms, pc, ...) of each
# parameter that has one, by its symbol in the ttl.

file(READ "${TTL}" text)
string(REGEX REPLACE "[ \t]*foaf:(homepage|mbox) <> ;\n" "" fixed "${text}")

# One parameter's description: from "plug:<symbol>" to the " ." that ends it.
function(selvo_parameter_block text symbol out_start out_length)
    string(FIND "${text}" "plug:${symbol}\n\ta lv2:Parameter ;\n" start)
    if(start LESS 0)
        set(${out_start} -1 PARENT_SCOPE)
        return()
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" " .\n" length)
    if(length LESS 0)
        message(FATAL_ERROR "${TTL}: the description of '${symbol}' does not end")
    endif()
    set(${out_start} ${start} PARENT_SCOPE)
    set(${out_length} ${length} PARENT_SCOPE)
endfunction()

# The named values of every stepped parameter, in the units of its range.
string(REGEX MATCHALL "plug:[A-Za-z0-9_]+\n\ta lv2:Parameter" headers "${fixed}")
foreach(header IN LISTS headers)
    string(REGEX REPLACE "^plug:([A-Za-z0-9_]+)\n.*" "\\1" symbol "${header}")
    selvo_parameter_block("${fixed}" "${symbol}" start length)
    string(SUBSTRING "${fixed}" ${start} ${length} block)
    if(NOT block MATCHES "lv2:scalePoint")
        continue()
    endif()

    if(NOT block MATCHES "lv2:minimum (-?[0-9]+)[ \t]*;")
        message(FATAL_ERROR "${TTL}: '${symbol}' has named values but no whole-number minimum")
    endif()
    set(minimum ${CMAKE_MATCH_1})
    if(NOT block MATCHES "lv2:maximum (-?[0-9]+)[ \t]*;")
        message(FATAL_ERROR "${TTL}: '${symbol}' has named values but no whole-number maximum")
    endif()
    set(maximum ${CMAKE_MATCH_1})

    string(REGEX MATCHALL "rdf:value [^ \t\n;]+" points "${block}")
    list(LENGTH points count)
    math(EXPR span "${maximum} - ${minimum}")
    math(EXPR gaps "${count} - 1")
    math(EXPR remainder "${span} % ${gaps}")
    if(count LESS 2 OR NOT remainder EQUAL 0)
        message(FATAL_ERROR "${TTL}: the ${count} named values of '${symbol}' do not fall on whole numbers "
                            "of its range ${minimum} to ${maximum}")
    endif()
    math(EXPR step "${span} / ${gaps}")

    set(rebuilt "")
    set(rest "${block}")
    set(index 0)
    while(index LESS count)
        string(FIND "${rest}" "rdf:value " at)
        string(SUBSTRING "${rest}" 0 ${at} before)
        string(SUBSTRING "${rest}" ${at} -1 rest)
        string(FIND "${rest}" " ;" end)
        string(SUBSTRING "${rest}" ${end} -1 rest)
        math(EXPR value "${minimum} + ${index} * ${step}")
        string(APPEND rebuilt "${before}rdf:value ${value}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND rebuilt "${rest}")

    string(SUBSTRING "${fixed}" 0 ${start} head)
    math(EXPR tail_start "${start} + ${length}")
    string(SUBSTRING "${fixed}" ${tail_start} -1 tail)
    set(fixed "${head}${rebuilt}${tail}")
endforeach()

# Units, after each parameter's label.
string(REPLACE "," ";" units "${UNITS}")
foreach(entry IN LISTS units)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)=([A-Za-z0-9]+)$")
        message(FATAL_ERROR "UNITS: '${entry}' is not <symbol>=<unit>")
    endif()
    set(symbol ${CMAKE_MATCH_1})
    set(unit ${CMAKE_MATCH_2})
    selvo_parameter_block("${fixed}" "${symbol}" start length)
    if(start LESS 0)
        message(FATAL_ERROR "${TTL}: no parameter '${symbol}' to give the unit '${unit}'")
    endif()
    string(SUBSTRING "${fixed}" ${start} ${length} block)
    if(block MATCHES "units:unit")
        continue()
    endif()
    string(REGEX REPLACE "(\trdfs:label \"[^\"]*\" ;\n)" "\\1\tunits:unit units:${unit} ;\n" block "${block}")
    string(SUBSTRING "${fixed}" 0 ${start} head)
    math(EXPR tail_start "${start} + ${length}")
    string(SUBSTRING "${fixed}" ${tail_start} -1 tail)
    set(fixed "${head}${block}${tail}")
endforeach()

if(NOT fixed STREQUAL text)
    file(WRITE "${TTL}" "${fixed}")
endif()
