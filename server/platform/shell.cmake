# Start at login as plain text, paths and file work, without Qt (tested on Linux for both
# platforms): qv_start_at_login.
add_library(qv_start_at_login STATIC uStartAtLogin.cpp)
target_include_directories(qv_start_at_login PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qv_start_at_login PUBLIC qv_common qv_files)
quorvane_set_warnings(qv_start_at_login)

# The tray icon, window hiding and showing, URL opening and the login item: qv_shell. The icons
# are compiled in (server/resources/quorvane.qrc); on macOS the menu-bar icon is the bundle's file.
if(QUORVANE_BUILD_GUI)
    add_library(qv_shell STATIC
        uPlatformShell.cpp
        uPlatformShell.h
        ${CMAKE_CURRENT_SOURCE_DIR}/../resources/quorvane.qrc)
    set_target_properties(qv_shell PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(qv_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(qv_shell PUBLIC Qt6::Widgets qv_start_at_login qv_localization qv_common)
    if(APPLE)
        enable_language(OBJCXX)
        target_sources(qv_shell PRIVATE macos/uShellMac.mm)
        target_link_libraries(qv_shell PRIVATE "-framework AppKit" "-framework ServiceManagement")
    endif()
    quorvane_set_warnings(qv_shell)
endif()
