# The macOS compile check (see CMakeLists.txt beside this file), run as
#   cmake -DQV_SOURCE_ROOT=... -DQV_BINARY_ROOT=... -DQV_CHECK_DIR=... -DQV_INPUTS=... -DQV_CLANGXX=...
#         -DQV_GNUSTEP_HEADERS=... -DQV_GCC_INCLUDE=... -DQV_EXPECT=pass|fail -P CompileCheck.cmake
# QV_EXPECT=pass: every macOS-only source of the project must compile.
# QV_EXPECT=fail: every file in probes/ must fail to compile, with the diagnostic its "// expect:"
# line names (each holds one deliberate fault; failing for another reason would prove nothing).
cmake_minimum_required(VERSION 3.25)

function(fail_setup what)
    message(FATAL_ERROR "macOS compile check: ${what} (scripts/debian-packages.txt lists the packages)")
endfunction()

if(NOT QV_CLANGXX OR NOT EXISTS "${QV_CLANGXX}")
    fail_setup("clang++ not found")
endif()
if(NOT QV_GNUSTEP_HEADERS OR NOT EXISTS "${QV_GNUSTEP_HEADERS}/AppKit/AppKit.h")
    fail_setup("GNUstep's Foundation and AppKit headers not found (libgnustep-base-dev, libgnustep-gui-dev)")
endif()
if(NOT QV_GCC_INCLUDE OR NOT EXISTS "${QV_GCC_INCLUDE}/objc/runtime.h")
    fail_setup("gcc's objc/ headers not found (libobjc-12-dev, brought by GNUstep's packages)")
endif()

# ---- which files ----------------------------------------------------------------------------
set(objcxx_sources "")
set(cxx_sources "")
if(QV_EXPECT STREQUAL "fail")
    file(GLOB objcxx_sources "${QV_CHECK_DIR}/probes/*.mm")
    file(GLOB cxx_sources "${QV_CHECK_DIR}/probes/*.cpp")
else()
    foreach(folder server uninstaller tools tests bench)
        file(GLOB_RECURSE mm "${QV_SOURCE_ROOT}/${folder}/*.mm")
        file(GLOB_RECURSE cpp "${QV_SOURCE_ROOT}/${folder}/*.cpp")
        foreach(file IN LISTS mm cpp)
            # This folder's probes are faulty on purpose.
            cmake_path(IS_PREFIX QV_CHECK_DIR "${file}" probe)
            if(probe)
                continue()
            endif()
            cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${QV_SOURCE_ROOT}" OUTPUT_VARIABLE relative)
            if(file MATCHES "[.]mm$")
                list(APPEND objcxx_sources "${file}")
            elseif(relative MATCHES "/macos/")
                list(APPEND cxx_sources "${file}")
            else()
                file(STRINGS "${file}" apple REGEX "__APPLE__" LIMIT_COUNT 1)
                if(apple)
                    list(APPEND cxx_sources "${file}")
                endif()
            endif()
        endforeach()
    endforeach()
    # Finding nothing means the search is broken, not that all is well.
    if(NOT objcxx_sources OR NOT cxx_sources)
        message(FATAL_ERROR "macOS compile check: no Objective-C++ or no Apple-branch C++ source found "
                            "under ${QV_SOURCE_ROOT}")
    endif()
endif()
list(SORT objcxx_sources)
list(SORT cxx_sources)

# ---- flags ----------------------------------------------------------------------------------
file(STRINGS "${QV_INPUTS}/warnings.txt" warnings)
file(STRINGS "${QV_INPUTS}/include-dirs.txt" include_dirs)
file(STRINGS "${QV_INPUTS}/definitions.txt" definitions)

# Our own folders as -I, so their headers get the warnings too; Qt's and generated ones as system
# folders, as the build has them. The compiler's standard folders stay where the compiler puts
# them: naming them again would reorder the search that the C++ library's headers rely on.
set(project_includes "")
foreach(dir IN LISTS include_dirs)
    cmake_path(IS_PREFIX QV_SOURCE_ROOT "${dir}" ours)
    cmake_path(IS_PREFIX QV_BINARY_ROOT "${dir}" generated)
    if(dir STREQUAL "" OR dir MATCHES "^/usr(/local)?/include(/[^/]*-linux-gnu)?/?$")
        continue()
    elseif(ours AND NOT generated)
        list(APPEND project_includes "-I${dir}")
    else()
        list(APPEND project_includes -isystem "${dir}")
    endif()
endforeach()
# One value per macro name: two targets may define the same macro (a test's paths, say).
set(project_definitions "")
set(defined_names "")
foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "=.*" "" name "${definition}")
    if(name STREQUAL "" OR name IN_LIST defined_names)
        continue()
    endif()
    list(APPEND defined_names "${name}")
    list(APPEND project_definitions "-D${definition}")
endforeach()

# Seen by every file: this is a macOS build, not a Linux one.
set(common_flags -fsyntax-only -std=c++20 -stdlib=libc++ -fPIC ${warnings} -Werror
    -D__APPLE__=1 -D__MACH__=1 -U__linux__ -U__linux -Ulinux -U__gnu_linux__)
# Declarations of Apple's frameworks for the C++ sources.
set(cxx_flags -x c++ ${common_flags} -isystem "${QV_CHECK_DIR}/apple")
# GNUstep with the non-fragile runtime: Apple's runtime is non-fragile too, and clang allows
# collection subscripting (languages[0]) only with such a runtime. The additions in gnustep/ come
# first and pass on to GNUstep's headers with #include_next.
set(objcxx_flags -x objective-c++ ${common_flags}
    -fobjc-runtime=gnustep-2.0 -fobjc-exceptions -fexceptions -fconstant-string-class=NSConstantString
    -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
    -isystem "${QV_CHECK_DIR}/gnustep" -isystem "${QV_GNUSTEP_HEADERS}" -idirafter "${QV_GCC_INCLUDE}")

# ---- compile --------------------------------------------------------------------------------
set(failed "")
set(passed "")
function(check_file language file)
    if(language STREQUAL "objc++")
        set(flags ${objcxx_flags})
    else()
        set(flags ${cxx_flags})
    endif()
    cmake_path(GET file PARENT_PATH folder)
    execute_process(COMMAND "${QV_CLANGXX}" ${flags} "-I${folder}" ${project_includes} ${project_definitions}
                            "${file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${QV_SOURCE_ROOT}" OUTPUT_VARIABLE shown)
    if(QV_EXPECT STREQUAL "fail" AND NOT result EQUAL 0)
        file(STRINGS "${file}" expect_line REGEX "^// expect: " LIMIT_COUNT 1)
        string(REPLACE "// expect: " "" expected "${expect_line}")
        string(FIND "${output}" "${expected}" at)
        if(expected STREQUAL "" OR at EQUAL -1)
            message(STATUS "FAILS, but not with \"${expected}\": ${shown}\n${output}")
            set(passed ${passed} "${shown}" PARENT_SCOPE)
            return()
        endif()
    endif()
    if(result EQUAL 0)
        message(STATUS "compiles: ${shown} (${language})")
        set(passed ${passed} "${shown}" PARENT_SCOPE)
    else()
        message(STATUS "FAILS: ${shown} (${language})\n${output}")
        set(failed ${failed} "${shown}" PARENT_SCOPE)
    endif()
endfunction()

foreach(file IN LISTS objcxx_sources)
    check_file(objc++ "${file}")
endforeach()
foreach(file IN LISTS cxx_sources)
    check_file(c++ "${file}")
endforeach()

if(QV_EXPECT STREQUAL "fail")
    if(NOT failed)
        message(FATAL_ERROR "macOS compile check: no probe found in ${QV_CHECK_DIR}/probes")
    endif()
    if(passed)
        list(JOIN passed ", " names)
        message(FATAL_ERROR "macOS compile check accepted faulty probes, or rejected them for "
                            "another reason: ${names}")
    endif()
    list(LENGTH failed count)
    message(STATUS "every probe rejected (${count})")
else()
    if(failed)
        list(JOIN failed ", " names)
        message(FATAL_ERROR "macOS compile check failed for: ${names}")
    endif()
    list(LENGTH passed count)
    message(STATUS "every macOS source compiles (${count} files; syntax and types only)")
endif()
