# Shared build helpers: warnings, include roots, test registration.

set(BRIMLOFT_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wold-style-cast)
# Clang knows only the plain -Wshadow, which also reports what GCC's "local" form leaves alone.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(REMOVE_ITEM BRIMLOFT_WARNINGS -Wshadow=local)
endif()
# GCC 12 reports false -Wrestrict positives inside std::string concatenation at -O2 and above
# (GCC bug 105329); the warning has nothing else to say about this code base.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND BRIMLOFT_WARNINGS -Wno-restrict)
endif()
if(BRIMLOFT_WERROR)
    list(APPEND BRIMLOFT_WARNINGS -Werror)
endif()

# A batch compiles as one file that includes its sources, so GCC takes every source but the first
# for a header and warns of types from its anonymous namespace in coroutine frames; two sources of
# one target must not define the same name in their anonymous namespaces.
if(BRIMLOFT_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    list(APPEND BRIMLOFT_WARNINGS -Wno-subobject-linkage)
endif()

# Every finding stops the program, so a test that trips a sanitizer fails.
if(BRIMLOFT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # GCC 12 takes the instrumented std::function inside <regex> for uninitialised (a false
    # positive); the Release build keeps the warning.
    list(APPEND BRIMLOFT_WARNINGS -Wno-maybe-uninitialized)
endif()

# ThreadSanitizer sees the races of the host's threads. Only the tests of tests/host (the host's
# unit tests and its real-time tests) are built and registered; test_executables builds them. A
# finding fails the test (TSAN_OPTIONS in scripts/test.sh); scripts/tsan.supp names the third-party
# noise.
if(BRIMLOFT_TSAN)
    if(BRIMLOFT_SANITIZE)
        message(FATAL_ERROR "BRIMLOFT_TSAN and BRIMLOFT_SANITIZE need separate builds")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# The fuzz build (clang): every library is built with AddressSanitizer; tests/fuzz adds
# UndefinedBehaviorSanitizer and libFuzzer's coverage to the readers it drives. The first finding
# stops the run. fuzz_targets builds the fuzz targets and what they link.
if(BRIMLOFT_FUZZ)
    if(BRIMLOFT_SANITIZE OR BRIMLOFT_TSAN)
        message(FATAL_ERROR "BRIMLOFT_FUZZ brings its own sanitizers: build it separately")
    endif()
    add_compile_options(-fsanitize=address -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(fuzz_targets)
endif()

# Builds the test executables this build registers, and nothing they do not link.
add_custom_target(test_executables)

# brimloft_library(<target> <source>...)
# A library whose include root holds its own headers only: the headers that sit beside its sources,
# linked one by one under their path in the tree, so `#include "recording/recorder_store.h"`
# compiles only in targets that link `recording`, even inside the same folder (a `_ui` target in a
# feature's `ui/` subfolder does not open its headers to the store below it, nor the other way).
# Headers only: an interface library.
function(brimloft_library target)
    set(dirs)
    set(compiled FALSE)
    foreach(source ${ARGN})
        get_filename_component(path ${source} ABSOLUTE)
        get_filename_component(dir ${path} DIRECTORY)
        list(APPEND dirs ${dir})
        if(source MATCHES "\\.cpp$")
            set(compiled TRUE)
        endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
    file(REMOVE_RECURSE ${root})
    foreach(dir ${dirs})
        file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
        foreach(header ${headers})
            file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
            get_filename_component(parent ${root}/${relative} DIRECTORY)
            file(MAKE_DIRECTORY ${parent})
            file(CREATE_LINK ${header} ${root}/${relative} SYMBOLIC)
        endforeach()
    endforeach()
    if(compiled)
        add_library(${target} STATIC ${ARGN})
        target_include_directories(${target} PUBLIC ${root})
        target_compile_options(${target} PRIVATE ${BRIMLOFT_WARNINGS})
    else()
        add_library(${target} INTERFACE ${ARGN})
        target_include_directories(${target} INTERFACE ${root})
    endif()
    set_property(TARGET ${target} PROPERTY BRIMLOFT_HEADER_DIRS ${dirs})
endfunction()

# brimloft_test(<name> LABEL <unit|gui|host|wayland|browser> SOURCES ... LIBS ... [GUI] [RUNNER cmd])
# One GoogleTest executable; every test case becomes a ctest entry with the label. RUNNER runs the
# program (listing its tests too), as scripts/wayland-run.sh runs it inside the Wayland desktop.
# GUI tests get a QApplication on the offscreen platform unless they run under the host label or
# name a platform in ENV (QT_QPA_PLATFORM=xcb: the X display the test script starts).
# Tests whose label is not in BRIMLOFT_TEST_LABELS are neither registered nor in the default build; a
# ThreadSanitizer build takes the tests of tests/host whatever their label.
function(brimloft_test name)
    cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT;RUNNER" "SOURCES;LIBS;ENV" ${ARGN})
    if(BRIMLOFT_TSAN)
        string(COMPARE EQUAL "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests/host" wanted)
    elseif(T_LABEL IN_LIST BRIMLOFT_TEST_LABELS)
        set(wanted TRUE)
    else()
        set(wanted FALSE)
    endif()
    if(wanted)
        add_executable(${name} ${T_SOURCES})
        add_dependencies(test_executables ${name})
    else()
        add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    endif()
    if(T_GUI)
        target_link_libraries(${name} PRIVATE test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE test_main_core)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    target_compile_options(${name} PRIVATE ${BRIMLOFT_WARNINGS})
    if(T_RUNNER)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${T_RUNNER})
    endif()
    if(NOT wanted)
        return()
    endif()
    set(env ${T_ENV})
    if((T_LABEL STREQUAL "gui" OR T_LABEL STREQUAL "unit") AND NOT "${T_ENV}" MATCHES "QT_QPA_PLATFORM=")
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    if(env)
        list(APPEND properties ENVIRONMENT "${env}")
    endif()
    # Real-time tests (capture, A/V, kills, playback in a browser, takes on the Wayland desktop) run
    # with no other test beside them, so that neither the others' load nor their key grabs on the
    # shared X display and sound server move their timing. Their tolerances are what the product
    # promises, not a busy machine's.
    if(T_LABEL STREQUAL "host" OR T_LABEL STREQUAL "browser" OR T_LABEL STREQUAL "wayland")
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# Writes the build's own targets to target_graph.json: for each library and executable of this tree,
# its kind, its sources, the folders its headers sit in and the targets of this tree it links. The
# layering test reads it beside every #include of the tree and the README's dependency table.
function(brimloft_write_target_graph)
    set(pending ${CMAKE_SOURCE_DIR})
    set(targets)
    while(pending)
        list(POP_FRONT pending dir)
        get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND targets ${here})
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND pending ${subdirs})
    endwhile()
    set(ours)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
            list(APPEND ours ${target})
        endif()
    endforeach()
    set(entries)
    foreach(target ${ours})
        get_target_property(type ${target} TYPE)
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(links ${target} LINK_LIBRARIES)
        endif()
        get_target_property(header_dirs ${target} BRIMLOFT_HEADER_DIRS)
        set(source_paths)
        foreach(source ${sources})
            if(NOT IS_ABSOLUTE ${source})
                set(source ${source_dir}/${source})
            endif()
            list(APPEND source_paths "\"${source}\"")
        endforeach()
        set(link_names)
        foreach(link ${links})
            if(link IN_LIST ours)
                list(APPEND link_names "\"${link}\"")
            endif()
        endforeach()
        set(dir_paths)
        if(header_dirs)
            foreach(dir ${header_dirs})
                list(APPEND dir_paths "\"${dir}\"")
            endforeach()
        endif()
        if(type STREQUAL "EXECUTABLE")
            set(kind executable)
        else()
            set(kind library)
        endif()
        list(JOIN source_paths "," source_json)
        list(JOIN link_names "," link_json)
        list(JOIN dir_paths "," dir_json)
        list(APPEND entries
            "{\"name\":\"${target}\",\"kind\":\"${kind}\",\"sources\":[${source_json}],\"headerDirs\":[${dir_json}],\"links\":[${link_json}]}")
    endforeach()
    list(JOIN entries ",\n" entries_json)
    file(WRITE ${CMAKE_BINARY_DIR}/target_graph.json
        "{\"sourceRoot\":\"${CMAKE_SOURCE_DIR}\",\"targets\":[\n${entries_json}\n]}\n")
endfunction()
