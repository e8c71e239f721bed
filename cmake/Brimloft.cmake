# Shared build helpers: warnings, include roots, test registration.

set(BRIMLOFT_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wold-style-cast)
# GCC 12 reports false -Wrestrict positives inside std::string concatenation at -O2 and above
# (GCC bug 105329); the warning has nothing else to say about this code base.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND BRIMLOFT_WARNINGS -Wno-restrict)
endif()
if(BRIMLOFT_WERROR)
    list(APPEND BRIMLOFT_WARNINGS -Werror)
endif()

# Every finding stops the program, so a test that trips a sanitizer fails.
if(BRIMLOFT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(sanitized_tests)
endif()

# A library whose include root holds only its own folder: `#include "base/files.h"` compiles
# only in targets that link `base`, so the dependency direction stays visible and enforced.
function(brimloft_library target folder)
    add_library(${target} STATIC ${ARGN})
    set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
    if(NOT EXISTS ${root}/${folder})
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${root})
    target_compile_options(${target} PRIVATE ${BRIMLOFT_WARNINGS})
endfunction()

# brimloft_test(<name> LABEL <unit|gui|host|browser> SOURCES ... LIBS ... [GUI])
# One GoogleTest executable; every test case becomes a ctest entry with the label.
# GUI tests get a QApplication on the offscreen platform unless they run under the host label.
# A sanitized build registers only the unit and gui tests; the others stay out of its default build.
function(brimloft_test name)
    cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    set(sanitized_label FALSE)
    if(T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "gui")
        set(sanitized_label TRUE)
    endif()
    if(BRIMLOFT_SANITIZE AND NOT sanitized_label)
        add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    else()
        add_executable(${name} ${T_SOURCES})
    endif()
    if(T_GUI)
        target_link_libraries(${name} PRIVATE test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE test_main_core)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    target_compile_options(${name} PRIVATE ${BRIMLOFT_WARNINGS})
    if(BRIMLOFT_SANITIZE)
        if(NOT sanitized_label)
            return()
        endif()
        add_dependencies(sanitized_tests ${name})
    endif()
    set(env ${T_ENV})
    if(T_LABEL STREQUAL "gui" OR T_LABEL STREQUAL "unit")
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    if(env)
        list(APPEND properties ENVIRONMENT "${env}")
    endif()
    # Tests on the shared X display and sound server run one at a time so they do not disturb
    # each other's timing or key grabs.
    if(T_LABEL STREQUAL "host")
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
