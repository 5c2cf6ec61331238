# The user's files (Qt-free, POSIX): the INI image, the home directory, the crash-safe write and the
# checked read of files that must be the user's own, and the lock file.
add_library(qv_files STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uIniFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uDurableFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uFileLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uHomePath.cpp)
target_include_directories(qv_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_files PUBLIC qv_common)
quorvane_set_warnings(qv_files)
