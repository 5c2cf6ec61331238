# The route for desktops whose compositor offers neither a data-control nor a virtual-keyboard
# protocol (GNOME): keys through the RemoteDesktop portal, the clipboard through the portal's Clipboard
# interface where the session was given it, else through XWayland.
#   qv_portal_route_core (no Qt): the portal's conversation and the X11 clipboard's answers.
#   qv_portal_route (Qt D-Bus, xcb): TPortalKeySender, the clipboard owners (the portal's own and
#       XWayland's) and the restore token's file.
add_library(qv_portal_route_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/uPortalFlow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uX11ClipboardServe.cpp)
target_include_directories(qv_portal_route_core PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(qv_portal_route_core PUBLIC qv_localization)
quorvane_set_warnings(qv_portal_route_core)

if(QUORVANE_BUILD_GUI AND NOT APPLE)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core DBus)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QV_PORTAL_XCB REQUIRED IMPORTED_TARGET xcb)
    add_library(qv_portal_route STATIC
        ${CMAKE_CURRENT_LIST_DIR}/uPortalKeySender.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uX11ClipboardOwner.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uPortalClipboard.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uPortalTokenFile.cpp)
    set_target_properties(qv_portal_route PROPERTIES AUTOMOC ON)
    target_link_libraries(qv_portal_route PUBLIC qv_portal_route_core qv_platform_input_core Qt6::Core Qt6::DBus
        PRIVATE qv_files qv_wayland_support PkgConfig::QV_PORTAL_XCB)
    quorvane_set_warnings(qv_portal_route)
endif()
