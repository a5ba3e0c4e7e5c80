# A test program leaves the system's temporary folder as it was: the cases named in
# CMakeLists.txt, run with a temporary folder of their own that starts empty, leave it empty,
# also where a case ends a process of its own at once (a death test's child), whose sessions
# keep records of the folders they make there. Run as:
#   cmake -DPROGRAM=<test program> -DFILTER=<cases> -DWORK=<folder> -P TempFolderKeptTest.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(temp ${WORK}/tmp)
file(MAKE_DIRECTORY ${temp})

# The program makes its home in this temporary folder and removes it as it ends.
execute_process(COMMAND ${CMAKE_COMMAND} -E env
                        --unset=WL_TEST_HOME --unset=WAVELARK_SETTINGS_DIR --unset=GTEST_TOTAL_SHARDS
                        --unset=GTEST_SHARD_INDEX TMPDIR=${temp} QT_QPA_PLATFORM=offscreen
                        ${PROGRAM} --gtest_filter=${FILTER}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${code}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] [0-9]+ tests?\\.")
    message(FATAL_ERROR "The filter ${FILTER} ran no case:\n${out}")
endif()

file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${temp} ${temp}/*)
if(left)
    list(SORT left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "The temporary folder holds what the run left:\n  ${shown}")
endif()
