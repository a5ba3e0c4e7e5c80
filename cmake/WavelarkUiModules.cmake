# The desktop program's libraries, one per folder of ui/, made by one function so that each
# gets the same include rule, checks, flags and test program.
#
# wl_add_ui_module(target LEVEL n DIRS dir... DEPS lib... [TEST_DIR dir] [TEST_DEPS lib...]
#                  [XVFB_TEST name XVFB_FILTER pattern XVFB_SCREEN WxHxD XVFB_ENV var=value...])
#
# LEVEL orders the libraries: 0 the kit, 1 the panel framework, 2 the modules (editor,
# multitrack, the panel families, dialogs, update), 3 the shell. A library may link only ui
# libraries of a lower level, so modules never reach each other or the shell; the include
# check then holds every file to the folders of what its library links.
#
# A folder with no code yet is an interface library: later modules can name it already,
# and it asks nothing of the check until it has files.
#
# The tests are tests/<TEST_DIR>/*.cpp (TEST_DIR defaults to the target without "wl_"),
# built into wl_<TEST_DIR>_tests with their own main and run offscreen; the tests whose
# names match XVFB_FILTER run instead in a real X window on a virtual display, as the ctest
# XVFB_TEST, on a desktop of their own: a virtual display with a window manager and a sound
# server whose only sink is a null sink (tests/desktop/real-desktop.sh).

# Sets WL_REAL_DESKTOP to the rig's script when the machine has what it starts.
function(wl_find_real_desktop)
    find_program(WL_XVFB Xvfb)
    find_program(WL_OPENBOX openbox)
    find_program(WL_PULSEAUDIO pulseaudio)
    find_program(WL_WMCTRL wmctrl)
    find_program(WL_PACTL pactl)
    if(WL_XVFB AND WL_OPENBOX AND WL_PULSEAUDIO AND WL_WMCTRL AND WL_PACTL)
        set(WL_REAL_DESKTOP ${CMAKE_SOURCE_DIR}/tests/desktop/real-desktop.sh PARENT_SCOPE)
    else()
        set(WL_REAL_DESKTOP "" PARENT_SCOPE)
    endif()
endfunction()

function(wl_add_ui_module target)
    cmake_parse_arguments(M "" "LEVEL;TEST_DIR;XVFB_TEST;XVFB_FILTER;XVFB_SCREEN" "DIRS;DEPS;TEST_DEPS;XVFB_ENV" ${ARGN})
    wl_layer_enabled(${target} enabled)
    if(NOT enabled)
        return()
    endif()
    if(NOT DEFINED M_LEVEL)
        message(FATAL_ERROR "${target}: wl_add_ui_module needs a LEVEL")
    endif()
    foreach(dep IN LISTS M_DEPS)
        get_property(is_ui GLOBAL PROPERTY WL_UI_LEVEL_${dep} SET)
        if(is_ui)
            get_property(dep_level GLOBAL PROPERTY WL_UI_LEVEL_${dep})
            if(NOT dep_level LESS M_LEVEL)
                message(FATAL_ERROR "${target} may not link ${dep}: ui libraries link only those below them")
            endif()
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY WL_UI_LEVEL_${target} ${M_LEVEL})
    if(NOT M_TEST_DIR)
        string(REGEX REPLACE "^wl_" "" M_TEST_DIR ${target})
    endif()

    set(sources)
    foreach(dir IN LISTS M_DIRS)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
        list(APPEND sources ${found})
    endforeach()
    set(code ${sources})
    list(FILTER code INCLUDE REGEX "\\.cpp$")

    wl_allowed_folders(below ${M_DEPS})
    set_property(GLOBAL PROPERTY WL_FOLDERS_${target} ${M_DIRS} ${below})
    if(NOT code)
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${M_DEPS})
        # Without code nothing can include it yet: it owns no folder the check asks for.
        wl_include_rule("${M_DIRS}" "${M_DIRS};${below}")
        return()
    endif()
    set_property(GLOBAL PROPERTY WL_OWN_FOLDERS_${target} ${M_DIRS})
    wl_include_rule("${M_DIRS}" "${M_DIRS};${below}" LINKS ${M_DEPS})

    wl_unity_sources(${target} sources ${sources})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS} Qt6::Widgets)
    wl_unity_options(${target})
    target_compile_options(${target} PRIVATE ${WL_WARNINGS})
    if(WL_SANITIZE)
        target_compile_options(${target} PUBLIC ${WL_SAN_FLAGS})
        target_link_options(${target} PUBLIC ${WL_SAN_FLAGS})
    endif()
    target_precompile_headers(${target} PRIVATE
        <QString> <QStringList> <QHash> <QList> <QPointer> <QWidget> <QAction> <QPainter> <QEvent> <QTimer>
        <vector> <memory> <functional> <algorithm> <cmath>)

    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${M_TEST_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/tests/${M_TEST_DIR}/*.h)
    if(NOT tests)
        return()
    endif()
    wl_allowed_folders(test_below ${target} ${M_TEST_DEPS})
    wl_include_rule("tests/${M_TEST_DIR}" "${test_below};tests/support" LINKS ${target} ${M_TEST_DEPS})
    set(test_target wl_${M_TEST_DIR}_tests)
    wl_add_test_program(${test_target} ${tests})
    set_target_properties(${test_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_include_directories(${test_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${test_target} PRIVATE ${target} ${M_TEST_DEPS} wl_test_support Qt6::Test GTest::gtest)
    target_compile_options(${test_target} PRIVATE ${WL_WARNINGS})
    target_precompile_headers(${test_target} PRIVATE <gtest/gtest.h> <QString> <QWidget> <QApplication> <QSignalSpy> <QTest>)
    set(filter "")
    if(M_XVFB_FILTER)
        set(filter "-${M_XVFB_FILTER}")
    endif()
    wl_add_test_runs(${test_target} FILTER "${filter}")

    wl_find_real_desktop()
    if(M_XVFB_TEST AND WL_REAL_DESKTOP)
        if(NOT M_XVFB_SCREEN)
            set(M_XVFB_SCREEN 1920x1200x24)
        endif()
        add_test(NAME ${M_XVFB_TEST}
                 COMMAND ${WL_REAL_DESKTOP} --screen ${M_XVFB_SCREEN} --
                         $<TARGET_FILE:${test_target}> --gtest_filter=${M_XVFB_FILTER}
                 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        set_tests_properties(${M_XVFB_TEST} PROPERTIES
            TIMEOUT 600 LABELS ${test_target}
            ENVIRONMENT "QT_QPA_PLATFORM=xcb;${M_XVFB_ENV}")
    endif()
endfunction()
