# Clipboard and key strokes into the focused application.
#   qv_platform_input_core (no Qt): the interface, the key-stroke logic every backend shares, the
#       plain decisions of the X11 backend, and the recording backend for tests of other areas.
#   qv_platform_input (Qt Gui): the backend of this platform (x11/ with XTest, or macos/ with
#       Quartz events) and CreateDefaultPlatformInput().
add_library(qv_platform_input_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uPasteKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uPasteOutcome.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uPasteText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uX11InputLogic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uRecordingPlatformInput.cpp)
target_include_directories(qv_platform_input_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_platform_input_core PUBLIC qv_common qv_localization)
quorvane_set_warnings(qv_platform_input_core)

if(QUORVANE_BUILD_GUI)
    add_library(qv_platform_input STATIC ${CMAKE_CURRENT_LIST_DIR}/uPlatformInput.cpp)
    target_include_directories(qv_platform_input PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(qv_platform_input PUBLIC qv_platform_input_core Qt6::Gui)
    if(APPLE)
        target_sources(qv_platform_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/uMacPlatformInput.cpp)
        target_link_libraries(qv_platform_input PRIVATE
            "-framework ApplicationServices" "-framework CoreFoundation")
    else()
        find_package(PkgConfig REQUIRED)
        # XTest for the key strokes, XInput for the per-device key state behind the held-modifier
        # handling, xcb for the clipboard owner check on Qt's own connection.
        pkg_check_modules(QV_X11_INPUT REQUIRED IMPORTED_TARGET x11 xtst xi xcb)
        target_sources(qv_platform_input PRIVATE
            ${CMAKE_CURRENT_LIST_DIR}/x11/uX11Keyboard.cpp
            ${CMAKE_CURRENT_LIST_DIR}/x11/uX11ClipboardWatch.cpp
            ${CMAKE_CURRENT_LIST_DIR}/x11/uX11PlatformInput.cpp)
        target_link_libraries(qv_platform_input PRIVATE PkgConfig::QV_X11_INPUT)
    endif()
    quorvane_set_warnings(qv_platform_input)
endif()
