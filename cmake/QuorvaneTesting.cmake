find_package(GTest REQUIRED)
include(GoogleTest)

# quorvane_add_gtest(<name> SOURCES ... [LIBS ...] [LABEL label] [TIMEOUT s])
# One executable per area; its cases are registered with CTest one by one, so a failure names
# the case. LABEL is one word (a list does not survive test discovery): "threaded" marks Qt-free
# tests that the ThreadSanitizer build runs too; others use "unit", "gui" or "e2e".
function(quorvane_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT;LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    quorvane_set_warnings(${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quorvane_add_qttest(<name> SOURCES ... [LIBS ...] [LABEL label] [TIMEOUT s])
# A Qt Test program (one CTest test), run on the offscreen platform with HOME pointing at a fresh
# temporary folder that the test itself makes (QTemporaryDir) when it needs one.
function(quorvane_add_qttest name)
    cmake_parse_arguments(ARG "" "TIMEOUT;LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    quorvane_set_warnings(${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_LABEL)
        set(ARG_LABEL gui)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
