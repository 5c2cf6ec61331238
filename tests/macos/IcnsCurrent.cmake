# The application icon of the macOS bundles is kept in the repository; this checks that it is what
# scripts/make-icns.sh makes from Quorvane.png today, so that a changed icon cannot ship stale.
#   cmake -DQV_PYTHON=... -DQV_MAKE_ICNS=... -DQV_PNG=... -DQV_ICNS=... -DQV_WORK=... -P IcnsCurrent.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT QV_PYTHON OR NOT EXISTS "${QV_PYTHON}")
    message(FATAL_ERROR "python3 not found (Debian packages python3, python3-pil)")
endif()
file(REMOVE_RECURSE "${QV_WORK}")
file(MAKE_DIRECTORY "${QV_WORK}")
execute_process(COMMAND "${QV_PYTHON}" "${QV_MAKE_ICNS}" "${QV_PNG}" "${QV_WORK}/Quorvane.icns"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make-icns.py failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${QV_WORK}/Quorvane.icns" "${QV_ICNS}"
                RESULT_VARIABLE different)
if(NOT different EQUAL 0)
    message(FATAL_ERROR "${QV_ICNS} is not what ${QV_PNG} makes: run scripts/make-icns.sh and commit the result")
endif()
message(STATUS "Quorvane.icns matches Quorvane.png")
