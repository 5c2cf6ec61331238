# The INI image, the home directory, the crash-safe file write and the lock file (Qt-free, POSIX).
add_library(qv_ini STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uIniFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uDurableFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uFileLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uHomePath.cpp)
target_include_directories(qv_ini PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_ini PUBLIC qv_common)
quorvane_set_warnings(qv_ini)
