# The include check on a small tree of its own: includes in quotes and in angle brackets are
# both held to the folders a target links, and a linked layer nothing includes is reported.
# Run as: cmake -DCHECK=<CheckLayerIncludes.cmake> -DWORK=<empty folder> -P LayerIncludesCheckTest.cmake

cmake_minimum_required(VERSION 3.25)

set(failed OFF)

# Lays out `files` (pairs of path and text) in a fresh tree, checks `rules` on it and compares
# the outcome with `expected` ("pass", or a line the check must report).
function(check_case name rules expected)
    set(root ${WORK}/${name})
    file(REMOVE_RECURSE ${root})
    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs path text)
        file(WRITE ${root}/${path} "${text}\n")
    endwhile()
    file(WRITE ${root}/rules.txt "${rules}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DRULES=${root}/rules.txt -P ${CHECK}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expected STREQUAL "pass")
        if(NOT code EQUAL 0)
            message(SEND_ERROR "${name}: the check failed where it should pass:\n${err}")
        endif()
    else()
        # CMake folds long messages over lines.
        string(REGEX REPLACE "[ \t\n]+" " " said "${err}")
        string(FIND "${said}" "${expected}" at)
        if(code EQUAL 0 OR at EQUAL -1)
            message(SEND_ERROR "${name}: expected the check to report\n  ${expected}\nbut it said (exit ${code}):\n${err}")
        endif()
    endif()
endfunction()

set(model_header model/Session.h "#pragma once")

check_case(quoted_from_a_layer_not_linked "core|core|" "core/Types.h includes model/Session.h, but its target links only core"
    core/Types.h "#include \"model/Session.h\"" ${model_header})
check_case(angled_from_a_layer_not_linked "core|core|" "core/Types.h includes model/Session.h, but its target links only core"
    core/Types.h "#include <model/Session.h>" ${model_header})
check_case(angled_with_spaces "core|core|" "core/Types.h includes model/Session.h, but its target links only core"
    core/Types.h "  #  include   <model/Session.h>  // why" ${model_header})
check_case(angled_from_a_layer_linked "model|model,core|core"
    "pass"
    model/Session.h "#include <core/Types.h>\n#include <vector>\n#include <QString>\n#include <gtest/gtest.h>"
    core/Types.h "#pragma once")
check_case(a_linked_layer_reached_only_in_angle_brackets "tests/shell|ui,core|core"
    "pass"
    tests/shell/ShellTest.cpp "#include <core/Types.h>" core/Types.h "#pragma once")
check_case(a_linked_layer_never_included "tests/shell|ui,core|ui+core"
    "tests/shell links the layer of ui and core but includes nothing from it"
    tests/shell/ShellTest.cpp "#include <vector>")
check_case(a_test_helper_passes_on_its_includes "tests/engine|engine,core,tests/support|"
    "tests/engine/Helper.h includes model/Session.h, but its target links only engine core tests/support"
    tests/engine/RenderTest.cpp "#include \"Helper.h\"" tests/engine/Helper.h "#include <model/Session.h>" ${model_header})
