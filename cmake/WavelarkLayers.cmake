# One static library per layer, its sources found by glob so that adding a file
# to a layer needs no edit here. One GoogleTest binary per layer under tests/<layer>.

set(WL_WARNINGS -Wall -Wextra)
# The sanitizer builds are made for their reports at the least cost: -O1 compiles far faster
# than the release build's -O3 and still runs the tests at a fair speed, and line tables
# (-g1) are all a report's stacks need for their files and lines.
set(WL_SAN_COST -O1 -g1)
if(WL_SANITIZE)
    set(WL_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined ${WL_SAN_COST})
endif()
# ThreadSanitizer instruments the layers whose threads it is to check, and their dependents;
# the layers below are built as for a plain build, so their objects come from the compiler
# cache and the build stays small.
set(WL_TSAN_LAYERS "wl_engine;wl_engine_live" CACHE STRING "Layers ThreadSanitizer instruments")
# A test run is a whole program or a shard of one; under a sanitizer it runs several times slower.
if(WL_SANITIZE OR WL_SANITIZE_THREAD)
    set(WL_TEST_TIMEOUT 1800)
else()
    set(WL_TEST_TIMEOUT 900)
endif()

function(wl_layer_enabled name out)
    if(WL_LAYERS STREQUAL "all" OR name IN_LIST WL_LAYERS)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

# The folders whose headers code may include, for code that links `deps`: the folders of
# those layers and of everything they link in turn. Folders are relative to the source root.
function(wl_allowed_folders out)
    set(folders)
    foreach(dep IN LISTS ARGN)
        get_property(known GLOBAL PROPERTY WL_FOLDERS_${dep} SET)
        if(known)
            get_property(dep_folders GLOBAL PROPERTY WL_FOLDERS_${dep})
            list(APPEND folders ${dep_folders})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Records that the code in `sources` (folders: their own files, and with "/..." after the
# name their subfolders' too) may include only from `folders`, and, with LINKS, that it
# includes something of each layer target it links directly (a link nothing includes is
# one too many). The build checks every rule, so an include from a layer the target does
# not link, or a layer linked for nothing, fails the build.
function(wl_include_rule sources folders)
    cmake_parse_arguments(R "" "" "LINKS" ${ARGN})
    set(needed)
    foreach(dep IN LISTS R_LINKS)
        get_property(own GLOBAL PROPERTY WL_OWN_FOLDERS_${dep})
        if(own)
            string(REPLACE ";" "+" own "${own}")
            list(APPEND needed ${own})
        endif()
    endforeach()
    string(REPLACE ";" "," sources "${sources}")
    string(REPLACE ";" "," folders "${folders}")
    string(REPLACE ";" "," needed "${needed}")
    set_property(GLOBAL APPEND PROPERTY WL_INCLUDE_RULES "${sources}|${folders}|${needed}")
endfunction()

# Checks the recorded rules as part of the build, again whenever a checked file changes;
# called once, after every target is defined. The check is itself tested on a tree of its own.
function(wl_add_include_check)
    get_property(rules GLOBAL PROPERTY WL_INCLUDE_RULES)
    set(checked)
    foreach(rule IN LISTS rules)
        string(REGEX REPLACE "\\|.*" "" sources "${rule}")
        string(REPLACE "," ";" sources "${sources}")
        foreach(source IN LISTS sources)
            if(source MATCHES "/\\.\\.\\.$")
                string(REGEX REPLACE "/\\.\\.\\.$" "" source "${source}")
                file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${source}/*.cpp ${CMAKE_SOURCE_DIR}/${source}/*.h)
            else()
                file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${source}/*.cpp ${CMAKE_SOURCE_DIR}/${source}/*.h)
            endif()
            list(APPEND checked ${found})
        endforeach()
    endforeach()
    string(REPLACE ";" "\n" text "${rules}")
    set(rules_file ${CMAKE_BINARY_DIR}/layer-includes.txt)
    file(CONFIGURE OUTPUT ${rules_file} CONTENT "${text}\n")
    set(stamp ${CMAKE_BINARY_DIR}/layer-includes.checked)
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DRULES=${rules_file}
                               -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
                       COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                       DEPENDS ${rules_file} ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake ${checked}
                       COMMENT "Checking that each target includes what it links and links what it includes"
                       VERBATIM)
    add_custom_target(layer_includes ALL DEPENDS ${stamp})
    add_test(NAME layer_includes_check
             COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
                     -DWORK=${CMAKE_BINARY_DIR}/layer-includes-cases
                     -P ${CMAKE_SOURCE_DIR}/tests/cmake/LayerIncludesCheckTest.cmake)
    add_test(NAME unity_batches_check
             COMMAND ${CMAKE_COMMAND} -DUNITY=${CMAKE_SOURCE_DIR}/cmake/WavelarkUnity.cmake
                     -DWORK=${CMAKE_BINARY_DIR}/unity-batches-cases
                     -P ${CMAKE_SOURCE_DIR}/tests/cmake/UnityBatchesTest.cmake)
endfunction()

# wl_add_test_runs(target [SHARDS n] [FILTER pattern] [TIMEOUT s] [ENVIRONMENT var=value...])
# Runs a GoogleTest program under ctest whole, in one process, or in SHARDS processes that
# each take their share of the cases through GoogleTest's sharding variables, so ctest -j
# spreads a long program over the cores; never a process per case, whose start-up would
# cost more than most cases. The runs are labelled with the program's name (ctest -L) and
# run from the build folder on Qt's offscreen platform; a failed run's output names each
# case that failed, and the case that was running when a run crashed. FILTER takes
# --gtest_filter's patterns.
function(wl_add_test_runs target)
    cmake_parse_arguments(T "" "SHARDS;FILTER;TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT T_SHARDS)
        set(T_SHARDS 1)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${WL_TEST_TIMEOUT})
    endif()
    set(args)
    if(T_FILTER)
        list(APPEND args --gtest_filter=${T_FILTER})
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
        set(name ${target})
        if(T_SHARDS GREATER 1)
            math(EXPR shown "${index} + 1")
            set(name ${target}_${shown}of${T_SHARDS})
        endif()
        add_test(NAME ${name} COMMAND ${target} ${args} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        set_tests_properties(${name} PROPERTIES
            TIMEOUT ${T_TIMEOUT}
            LABELS ${target}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index};${T_ENVIRONMENT}")
    endforeach()
endfunction()

# Unity builds. A file spends most of its compile time in Qt's, the standard library's and
# (for a test) the test framework's headers, so a batch of eight files costs about what one
# does alone: the product layers and the test programs compile their files in batches. The
# batch files name their members relative to the source root, so that they read the same in
# every clone and the compiler cache finds them (CMake's own unity files name them by
# absolute path).
#
# A batch is one translation unit, so the files of a target must not clash: a name a file
# keeps to itself (a constant, a helper in an anonymous namespace) is unique in its layer, a
# file's macros are undefined at its end, and `using namespace` stays out of file scope; the
# compiler reports most clashes, but an overload of another file's helper would be chosen
# silently. A file that cannot keep to that is listed in WL_UNITY_ALONE with its reason and
# compiled by itself. WL_UNITY=OFF compiles every product file alone, the desktop program's
# modules' too (the test programs stay batched), to tell a clash from a real fault.
#
# Membership depends on the files' relative paths alone and moves little when files come
# and go: the paths are sorted, and a file starts a new batch when a hash of its path says so
# (one file in WL_UNITY_BATCH on average) or when the batch is full at twice that. A file
# added or removed changes its own batch, and rarely the next one; every other batch keeps
# its members, its name and so its cached object.
option(WL_UNITY "Compile the product layers in unity batches" ON)
set(WL_UNITY_BATCH 8 CACHE STRING "Files per unity batch, on average")
set(WL_UNITY_ALONE
    tests/cli/CliTestSupport.cpp # the only one given the console program's path
    # Their per-function optimisation options must not meet other files' code in inlining:
    # the meters' figures would move.
    dsp/TruePeakDetector.cpp
    dsp/AmplitudeStatistics.cpp
    dsp/LoudnessMeter.cpp
)

include(${CMAKE_CURRENT_LIST_DIR}/WavelarkUnity.cmake)

# Lets a target's batches build without a warning the batching alone causes: a type in a
# file's anonymous namespace is the file's own as before, but GCC warns about a type that
# uses one because the batch includes the file like a header.
function(wl_unity_options target)
    if(WL_UNITY OR WL_UNITY_ALWAYS)
        target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# wl_add_test_program(target source...)
# A GoogleTest program, batched whatever WL_UNITY says: the option is there to tell a clash
# in the product's code from a fault, and the tests are what tells.
function(wl_add_test_program target)
    set(WL_UNITY_ALWAYS ON)
    wl_unity_sources(${target} sources ${ARGN})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    # The tests' own code is compiled at -O1, which costs about 40 % less than -O3 and runs
    # it fast enough: the work they check is done in the layers, built as the programs are.
    target_compile_options(${target} PRIVATE -O1)
    wl_unity_options(${target})
endfunction()

# wl_add_layer(target DIRS dir... [RECURSIVE_DIRS dir...] DEPS lib... [TEST_DIR dir] [TEST_DEPS lib...]
#              [TEST_SHARDS n])
function(wl_add_layer target)
    cmake_parse_arguments(L "" "TEST_DIR;TEST_SHARDS" "DIRS;RECURSIVE_DIRS;DEPS;TEST_DEPS" ${ARGN})
    wl_layer_enabled(${target} enabled)
    if(NOT enabled)
        return()
    endif()
    if(NOT L_TEST_DIR)
        string(REGEX REPLACE "^wl_" "" L_TEST_DIR ${target})
    endif()
    wl_allowed_folders(below ${L_DEPS})
    set(own ${L_DIRS} ${L_RECURSIVE_DIRS})
    set_property(GLOBAL PROPERTY WL_FOLDERS_${target} ${own} ${below})
    set_property(GLOBAL PROPERTY WL_OWN_FOLDERS_${target} ${own})
    set(code ${L_DIRS})
    foreach(dir IN LISTS L_RECURSIVE_DIRS)
        list(APPEND code "${dir}/...")
    endforeach()
    wl_include_rule("${code}" "${own};${below}" LINKS ${L_DEPS})
    wl_allowed_folders(test_below ${target} ${L_TEST_DEPS})
    wl_include_rule("tests/${L_TEST_DIR}" "${test_below};tests/support" LINKS ${target} ${L_TEST_DEPS})
    set(sources)
    foreach(dir IN LISTS L_DIRS)
        file(GLOB found CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
        list(APPEND sources ${found})
    endforeach()
    foreach(dir IN LISTS L_RECURSIVE_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
        list(APPEND sources ${found})
    endforeach()
    list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.h$")
    set(has_cpp ${sources})
    list(FILTER has_cpp INCLUDE REGEX "\\.cpp$")
    if(NOT has_cpp)
        # A layer with no code yet still exists, so the layers above can name it.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${L_DEPS})
        return()
    endif()
    wl_unity_sources(${target} sources ${sources})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_DEPS})
    wl_unity_options(${target})
    target_compile_options(${target} PRIVATE ${WL_WARNINGS})
    if(WL_SANITIZE)
        target_compile_options(${target} PUBLIC ${WL_SAN_FLAGS})
        target_link_options(${target} PUBLIC ${WL_SAN_FLAGS})
    endif()
    if(WL_SANITIZE_THREAD AND target IN_LIST WL_TSAN_LAYERS)
        # The sequence locks order their relaxed atomics with fences, which ThreadSanitizer
        # does not model: GCC would say so at every fence. A copy it cannot see ordered, and
        # would take for a race, is named in tests/engine_live/tsan-suppressions.txt.
        target_compile_options(${target} PUBLIC -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan ${WL_SAN_COST})
        target_link_options(${target} PUBLIC -fsanitize=thread)
    endif()
    target_precompile_headers(${target} PRIVATE
        <QString> <QStringList> <QHash> <QList> <QByteArray> <QCoreApplication>
        <vector> <memory> <functional> <algorithm> <cmath> <cstdint>)

    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${L_TEST_DIR}/*.cpp)
    if(WL_SANITIZE_THREAD)
        # They use the real-time watch, which such a build leaves out.
        list(FILTER tests EXCLUDE REGEX "/Realtime[^/]*Test\\.cpp$")
    endif()
    if(tests AND NOT WL_CONSOLE_ONLY)
        set(test_target ${target}_tests)
        wl_add_test_program(${test_target} ${tests})
        target_link_libraries(${test_target} PRIVATE ${target} wl_test_support ${L_TEST_DEPS} GTest::gtest)
        target_compile_options(${test_target} PRIVATE ${WL_WARNINGS})
        target_precompile_headers(${test_target} PRIVATE <gtest/gtest.h> <QString> <vector> <cmath>)
        if(NOT L_TEST_SHARDS)
            set(L_TEST_SHARDS 2)
        endif()
        wl_add_test_runs(${test_target} SHARDS ${L_TEST_SHARDS})
    endif()
endfunction()
