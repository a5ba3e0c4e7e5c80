# Checks that each folder's code includes headers only from the folders its target links,
# and something of each layer it links directly (the rules written by wl_add_include_check).
# Run by the build as layer_includes:
#   cmake -DROOT=<source root> -DRULES=<rules file> -P CheckLayerIncludes.cmake
# A rule is "sources|folders|needed": comma-separated folders of code (their own files, and
# with "/..." after the name their subfolders' too), then the folders it may include from,
# then the linked layers, each as its folders joined by "+", of which the code must include
# at least one header.
#
# An include is found as the compiler finds it: one in quotes beside the including file,
# then under the source root, then under tests/; one in angle brackets under the source
# root, then under tests/ (a project header written <core/Types.h> is checked all the same). A helper header of another test folder is no layer: what
# it includes counts as included by the code that includes it.

cmake_minimum_required(VERSION 3.25)

# Every folder a project include can come from, most specific first, so that
# "dsp/fx/Processor.h" belongs to dsp/fx and not to dsp. Each folder of the desktop program is
# an owner of its own, so the kit cannot include the shell; a header elsewhere in ui/ belongs
# to no library and may be included by none.
set(owners dsp/fx core dsp model media engine/live engine services/live services headless cli
    ui/kit ui/panels/framework ui/panels/library ui/panels/effects ui/panels/analysis
    ui/editor ui/multitrack ui/dialogs ui/update ui/shell ui/app ui tests/support)

# The file the compiler takes for `header` included from `file`, relative to the root, or
# empty when it is no project file.
function(resolve_include file header quoted out)
    set(bases ${ROOT} ${ROOT}/tests)
    if(quoted)
        get_filename_component(dir ${file} DIRECTORY)
        list(PREPEND bases ${dir})
    endif()
    set(${out} "" PARENT_SCOPE)
    foreach(base IN LISTS bases)
        if(EXISTS ${base}/${header} AND NOT IS_DIRECTORY ${base}/${header})
            get_filename_component(found ${base}/${header} REALPATH)
            file(RELATIVE_PATH found ${ROOT} ${found})
            set(${out} ${found} PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

file(STRINGS ${RULES} rules)
set(failures)
foreach(rule IN LISTS rules)
    if(rule STREQUAL "")
        continue()
    endif()
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 sources)
    list(GET parts 1 folders)
    set(needed)
    list(LENGTH parts count)
    if(count GREATER 2)
        list(GET parts 2 needed)
    endif()
    string(REPLACE "," ";" sources "${sources}")
    string(REPLACE "," ";" folders "${folders}")
    string(REPLACE "," ";" needed "${needed}")
    list(REMOVE_ITEM folders "")
    list(REMOVE_ITEM needed "")
    string(REPLACE ";" " " shown "${folders}")

    set(pending)
    foreach(source IN LISTS sources)
        if(source MATCHES "/\\.\\.\\.$")
            string(REGEX REPLACE "/\\.\\.\\.$" "" source "${source}")
            file(GLOB_RECURSE files ${ROOT}/${source}/*.cpp ${ROOT}/${source}/*.h)
        else()
            file(GLOB files ${ROOT}/${source}/*.cpp ${ROOT}/${source}/*.h)
        endif()
        list(APPEND pending ${files})
    endforeach()
    set(seen ${pending})
    set(used)
    while(pending)
        list(POP_FRONT pending file)
        file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
                set(quoted ON)
            elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*/[^>]*)>")
                # Only a path can name a project header: <vector> and <QString> are skipped here.
                set(quoted OFF)
            else()
                continue()
            endif()
            set(header ${CMAKE_MATCH_1})
            resolve_include(${file} ${header} ${quoted} path)
            set(owner)
            foreach(candidate IN LISTS owners)
                if(path MATCHES "^${candidate}/")
                    set(owner ${candidate})
                    break()
                endif()
            endforeach()
            if(NOT owner)
                # A test helper of another folder: its includes are this code's too.
                if(path MATCHES "^tests/" AND NOT ${ROOT}/${path} IN_LIST seen)
                    list(APPEND seen ${ROOT}/${path})
                    list(APPEND pending ${ROOT}/${path})
                endif()
                continue()
            endif()
            list(APPEND used ${owner})
            if(NOT owner IN_LIST folders)
                file(RELATIVE_PATH name ${ROOT} ${file})
                list(APPEND failures "${name} includes ${header}, but its target links only ${shown}")
            endif()
        endforeach()
    endwhile()

    foreach(layer IN LISTS needed)
        string(REPLACE "+" ";" layer_folders "${layer}")
        set(included OFF)
        foreach(folder IN LISTS layer_folders)
            if(folder IN_LIST used)
                set(included ON)
            endif()
        endforeach()
        if(NOT included)
            string(REPLACE "+" " and " layer "${layer}")
            list(JOIN sources " " where)
            list(APPEND failures "${where} links the layer of ${layer} but includes nothing from it")
        endif()
    endforeach()
endforeach()

if(failures)
    list(REMOVE_DUPLICATES failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "The link graph and the include graph differ:\n${text}")
endif()
