# A test program run by a user whose home already holds Qt's own settings (the file dialog's
# QtProject.conf, with three keys of the user's) leaves that home as it was: the file byte for
# byte, and nothing added or removed, whatever the one case run does with HOME meanwhile (the
# cases are named in CMakeLists.txt). Run as:
#   cmake -DPROGRAM=<test program> -DFILTER=<one case> -DWORK=<folder> -P UserHomeTest.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(home ${WORK}/home)
set(users "[FileDialog]\nhistory=file:///srv/music/Takes, file:///srv/music\nlastVisited=file:///srv/music/Takes\nshortcuts=file:, file:///srv/music\n")
file(WRITE ${home}/.config/QtProject.conf "${users}")
file(WRITE ${WORK}/QtProject.conf "${users}")

function(files_of folder out)
    file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
files_of(${home} before)

# As a user's shell has it: the home alone, none of the per-user folders named.
execute_process(COMMAND ${CMAKE_COMMAND} -E env
                        --unset=XDG_CONFIG_HOME --unset=XDG_CACHE_HOME --unset=XDG_DATA_HOME
                        --unset=XDG_STATE_HOME --unset=XDG_RUNTIME_DIR --unset=WAVELARK_SETTINGS_DIR
                        --unset=WL_TEST_HOME --unset=GTEST_TOTAL_SHARDS --unset=GTEST_SHARD_INDEX
                        HOME=${home} QT_QPA_PLATFORM=offscreen
                        ${PROGRAM} --gtest_filter=${FILTER}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${code}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] 1 test\\.")
    message(FATAL_ERROR "The filter ${FILTER} did not run exactly one case:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/QtProject.conf ${home}/.config/QtProject.conf
                RESULT_VARIABLE differs)
if(differs)
    file(READ ${home}/.config/QtProject.conf now)
    message(FATAL_ERROR "The user's QtProject.conf was rewritten:\n${now}")
endif()
files_of(${home} after)
if(NOT before STREQUAL after)
    message(FATAL_ERROR "The user's home changed: it held\n  ${before}\nand now holds\n  ${after}")
endif()
