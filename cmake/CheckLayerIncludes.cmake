# Checks that each folder's code includes headers only from the folders its target links
# (the rules written by wl_add_include_check). Run by ctest as layer_includes:
#   cmake -DROOT=<source root> -DRULES=<rules file> -P CheckLayerIncludes.cmake
# A rule is "sources|folders": comma-separated folders of code (their own files, and with
# "/..." after the name their subfolders' too), then the folders it may include from.

cmake_minimum_required(VERSION 3.25)

# Every folder a project include can come from, most specific first, so that
# "dsp/fx/Processor.h" belongs to dsp/fx and not to dsp. Tests include their support
# files as "support/...".
set(owners dsp/fx core dsp model media engine/live engine services headless cli ui support)

file(STRINGS ${RULES} rules)
set(failures)
foreach(rule IN LISTS rules)
    if(rule STREQUAL "")
        continue()
    endif()
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 sources)
    list(GET parts 1 folders)
    string(REPLACE "," ";" sources "${sources}")
    string(REPLACE "," ";" folders "${folders}")
    list(REMOVE_ITEM folders "")
    string(REPLACE ";" " " shown "${folders}")
    foreach(source IN LISTS sources)
        if(source MATCHES "/\\.\\.\\.$")
            string(REGEX REPLACE "/\\.\\.\\.$" "" source "${source}")
            file(GLOB_RECURSE files ${ROOT}/${source}/*.cpp ${ROOT}/${source}/*.h)
        else()
            file(GLOB files ${ROOT}/${source}/*.cpp ${ROOT}/${source}/*.h)
        endif()
        foreach(file IN LISTS files)
            file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
                set(owner)
                foreach(candidate IN LISTS owners)
                    if(header MATCHES "^${candidate}/")
                        set(owner ${candidate})
                        break()
                    endif()
                endforeach()
                if(owner STREQUAL "support")
                    set(owner tests/support)
                endif()
                if(owner AND NOT owner IN_LIST folders)
                    file(RELATIVE_PATH name ${ROOT} ${file})
                    list(APPEND failures "${name} includes ${header}, but its target links only ${shown}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "Includes from layers the target does not link:\n${text}")
endif()
