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
execute_process(COMMAND ${REAL_DESKTOP} -- ${PROGRAM} --exit-after-start ${WORK}/Tone.wav
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 110)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "The program ended with ${code}:\n${err}")
endif()
if(NOT out STREQUAL "Tone.wav – Corvane Wavelark\n")
    message(FATAL_ERROR "The window was titled \"${out}\" (error output: ${err})")
endif()
