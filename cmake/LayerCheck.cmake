# Fails when a file includes a header of a layer it may not use: run by the
# build (tq_layer_check, which every layer library waits for) as
#   cmake -DROOT=<source dir> -DSTAMP=<file written on success> -P LayerCheck.cmake
#
# Each folder may include its own headers and those of the folders listed
# after it, no others: the layers from the bottom up (README.md, "Layers").
# A quoted include is looked for beside the file first, then under src/, the
# way the compiler does; what is found in neither (JUCE, generated headers)
# belongs to no layer.

cmake_minimum_required(VERSION 3.22)

set(tq_layers
    "src/base:"
    "src/fx:src/base"
    "src/saturator:src/base src/fx"
    "src/webview:src/base"
    "src/shell:src/base src/webview"
    "src/app:src/base src/webview src/shell"
    "src/clap:src/base src/webview src/shell"
    "tools:src/base src/fx src/saturator src/shell")

if(NOT ROOT OR NOT STAMP)
    message(FATAL_ERROR "LayerCheck.cmake: give -DROOT=<source dir> and -DSTAMP=<file>")
endif()

set(folders)
foreach(entry IN LISTS tq_layers)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(LENGTH parts n)
    set(below "")
    if(n GREATER 1)
        list(GET parts 1 below)
        separate_arguments(below)
    endif()
    list(APPEND folders ${folder})
    set(may_use_${folder} ${folder} ${below})
endforeach()

# The folder of a path under ROOT that is a layer, or empty.
function(tq_layer_of path out)
    file(RELATIVE_PATH rel "${ROOT}" "${path}")
    set(found "")
    foreach(folder IN LISTS folders)
        string(LENGTH "${folder}/" n)
        string(SUBSTRING "${rel}" 0 ${n} head)
        if(head STREQUAL "${folder}/")
            set(found ${folder})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(errors "")

# A folder of code with no place in the layers would escape the check.
file(GLOB entries LIST_DIRECTORIES true "${ROOT}/src/*")
foreach(entry IN LISTS entries)
    file(RELATIVE_PATH rel "${ROOT}" "${entry}")
    if(IS_DIRECTORY "${entry}" AND NOT rel IN_LIST folders)
        string(APPEND errors "  ${rel}/ is in no layer: give it its place in tq_layers\n")
    endif()
endforeach()

foreach(folder IN LISTS folders)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        tq_layer_of("${file}" own)
        get_filename_component(dir "${file}" DIRECTORY)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\1;\\2" parsed "${line}")
            list(GET parsed 0 kind)
            list(GET parsed 1 name)
            set(target "")
            if(kind STREQUAL "\"" AND EXISTS "${dir}/${name}")
                get_filename_component(target "${dir}/${name}" ABSOLUTE)
            elseif(EXISTS "${ROOT}/src/${name}")
                get_filename_component(target "${ROOT}/src/${name}" ABSOLUTE)
            endif()
            if(target STREQUAL "")
                continue()
            endif()
            tq_layer_of("${target}" used)
            if(used STREQUAL "" OR used IN_LIST may_use_${own})
                continue()
            endif()
            file(RELATIVE_PATH shown "${ROOT}" "${file}")
            list(JOIN may_use_${own} ", " allowed)
            string(APPEND errors "  ${shown}: includes ${name}, from ${used}; ${own} may use only ${allowed}\n")
        endforeach()
    endforeach()
endforeach()

if(NOT errors STREQUAL "")
    file(REMOVE "${STAMP}")
    message(FATAL_ERROR "Includes against the layers (cmake/LayerCheck.cmake):\n${errors}")
endif()
file(WRITE "${STAMP}" "")
