# The layers compile side by side: no target's compiles, nor its moc step, wait for a static
# library to be archived, in the Ninja build graph of a configured tree.
# Run as: cmake -DGRAPH=<build folder>/build.ninja -P BuildGraphTest.cmake

cmake_minimum_required(VERSION 3.25)

# The order-only inputs of each target's compiles, and the inputs of its moc step.
file(STRINGS ${GRAPH} orders REGEX "^build cmake_object_order_depends_target_[^:]*: phony")
file(STRINGS ${GRAPH} mocs REGEX "^build [^:]*_autogen_timestamp_deps[ :|]")
list(LENGTH orders order_count)
list(LENGTH mocs moc_count)
# A graph without them would pass for nothing: every product layer has compiles, and those
# with moc a moc step.
if(order_count LESS 5 OR moc_count LESS 3)
    message(FATAL_ERROR "${GRAPH} holds ${order_count} compile orders and ${moc_count} moc steps; expected the layers'")
endif()

set(waits)
foreach(line IN LISTS orders mocs)
    string(REGEX MATCH "^build [^ :]*" who "${line}")
    string(REGEX REPLACE "^build (CMakeFiles/)?" "" who "${who}")
    string(REGEX MATCHALL "[^ ]*lib[^ /]*\\.a( |$)" archives "${line}")
    if(archives)
        string(REPLACE " " "" archives "${archives}")
        list(REMOVE_DUPLICATES archives)
        list(JOIN archives ", " archives)
        list(APPEND waits "${who} waits for ${archives}")
    endif()
endforeach()
if(waits)
    list(JOIN waits "\n  " text)
    message(FATAL_ERROR "Compiles wait for libraries to be archived:\n  ${text}")
endif()
message(STATUS "${order_count} targets' compiles and ${moc_count} moc steps wait for no library")
