# The desktop program started on a virtual desktop with a file, as a user starts it, and
# closed again by --exit-after-start: it opens the file (a tone sox makes here) and its
# window is titled after it. Run as:
#   cmake -DPROGRAM=<CorvaneWavelark> -DREAL_DESKTOP=<real-desktop.sh> -DWORK=<folder> -P ExitAfterStartTest.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/settings)
find_program(SOX sox REQUIRED)
execute_process(COMMAND ${SOX} -n -r 48000 -c 2 -b 16 ${WORK}/Tone.wav synth 1 sine 440 vol -6dB
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "sox could not make the tone")
endif()

set(ENV{WAVELARK_SETTINGS_DIR} ${WORK}/settings)
set(ENV{QT_QPA_PLATFORM} xcb)
# A home and per-user folders of its own, as the test programs have: without a runtime folder
# Qt makes one in the temporary folder ("runtime-<user>") and leaves it there.
set(ENV{HOME} ${WORK}/home)
foreach(place CONFIG_HOME:.config CACHE_HOME:.cache DATA_HOME:.local/share STATE_HOME:.local/state)
    string(REPLACE ":" ";" place ${place})
    list(GET place 0 name)
    list(GET place 1 under)
    file(MAKE_DIRECTORY ${WORK}/home/${under})
    set(ENV{XDG_${name}} ${WORK}/home/${under})
endforeach()
file(MAKE_DIRECTORY ${WORK}/runtime)
file(CHMOD ${WORK}/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${WORK}/runtime)
execute_process(COMMAND ${REAL_DESKTOP} -- ${PROGRAM} --exit-after-start ${WORK}/Tone.wav
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 110)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "The program ended with ${code}:\n${err}")
endif()
if(NOT out STREQUAL "Tone.wav – Corvane Wavelark\n")
    message(FATAL_ERROR "The window was titled \"${out}\" (error output: ${err})")
endif()
