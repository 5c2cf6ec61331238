# qv_update: the update manifest check, the thread that runs it and the check's lifetime guard. No
# Qt: libcurl does the one GET, nlohmann's event (SAX) parser reads the manifest, keeping numbers as
# their own text. Only uHttpGet.cpp names libcurl's types.
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)

# The host lands in a C string literal, so only host-name characters (and a port) are accepted.
if(NOT QUORVANE_UPDATE_HOST STREQUAL "" AND NOT QUORVANE_UPDATE_HOST MATCHES "^[][A-Za-z0-9.:-]+$")
    message(FATAL_ERROR "QUORVANE_UPDATE_HOST must be a bare host name (optionally with :port), "
                        "got '${QUORVANE_UPDATE_HOST}'")
endif()

add_library(qv_update STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uHttpGet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uUpdateChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uUpdateManifestURL.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uDownloadURL.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uUpdateCheckLifetime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uUpdateCheckWorker.cpp)
target_include_directories(qv_update PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_update PUBLIC qv_common PRIVATE CURL::libcurl nlohmann_json::nlohmann_json Threads::Threads)
# The release number is the project's; the header builds "1.0.3", "v1.0.3" and the user agent from it.
target_compile_definitions(qv_update
    PUBLIC QUORVANE_VERSION_TEXT="${PROJECT_VERSION}"
    PRIVATE QUORVANE_UPDATE_HOST="${QUORVANE_UPDATE_HOST}")
quorvane_set_warnings(qv_update)
