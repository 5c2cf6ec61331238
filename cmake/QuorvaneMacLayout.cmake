# The macOS deliverables' names and places, as plain data: the Apple build gives its bundles, their
# installation and the installer package these values (server/CMakeLists.txt,
# uninstaller/CMakeLists.txt, QuorvaneMacBundle.cmake, QuorvaneInstall.cmake). On every platform
# they are also written
#   - into uMacInstallLayout.h (target qv_mac_install_layout): what the installation creates, which
#     tests/unit/mac_layout holds against what the server writes and the uninstaller removes;
#   - into the two bundles' Info.plist files (QV_MAC_SERVER_INFO_PLIST, QV_MAC_UNINSTALLER_INFO_PLIST),
#     which the same test reads.
# Included by every folder that needs the values; the files are written once.

# The server's bundle identifier is also the login item's label and the installer package's
# identifier, whose receipt the uninstaller forgets.
set(QV_MAC_BUNDLE_IDENTIFIER "com.vendarel.QuorvaneServer")
set(QV_MAC_PACKAGE_IDENTIFIER "${QV_MAC_BUNDLE_IDENTIFIER}")
set(QV_MAC_UNINSTALLER_IDENTIFIER "com.vendarel.QuorvaneServer.Uninstaller")
set(QV_MAC_INSTALL_FOLDER "/Applications")
# "Quorvane_Server.app" with the executable "Contents/MacOS/Quorvane_Server" (the target's name).
set(QV_MAC_SERVER_NAME "Quorvane_Server")
set(QV_MAC_SERVER_DISPLAY_NAME "Quorvane Server")
# "Quorvane Server Uninstaller.app" with the executable of the same name.
set(QV_MAC_UNINSTALLER_NAME "Quorvane Server Uninstaller")
# Contents/Resources of the server's bundle: the application icon, and the menu-bar icon that
# TPlatformShell::StatusIconPath looks for (with its double-resolution twin beside it).
set(QV_MAC_ICON_NAME "Quorvane")
set(QV_MAC_ICON_FILE "${CMAKE_SOURCE_DIR}/server/resources/Quorvane.icns")
set(QV_MAC_STATUS_ICON_FILES
    "${CMAKE_SOURCE_DIR}/server/resources/Quorvane_StatusTemplate.png"
    "${CMAKE_SOURCE_DIR}/server/resources/Quorvane_StatusTemplate@2x.png")
# The install component of the two bundles: the installer package holds exactly this component.
set(QV_MAC_INSTALL_COMPONENT "applications")

# The oldest macOS the bundles claim to run on: the deployment target, pinned in the top
# CMakeLists.txt, so that a bundle built on a newer Mac still installs on the older ones.
set(QV_MAC_MINIMUM_SYSTEM_VERSION "${CMAKE_OSX_DEPLOYMENT_TARGET}")
if(NOT QV_MAC_MINIMUM_SYSTEM_VERSION)
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET is empty: the bundles need a deployment target")
endif()

set(QV_MAC_GENERATED "${CMAKE_BINARY_DIR}/macos")
set(_QV_MAC_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}")
set(QV_MAC_SERVER_INFO_PLIST "${QV_MAC_GENERATED}/${QV_MAC_SERVER_NAME}.Info.plist")
set(QV_MAC_UNINSTALLER_INFO_PLIST "${QV_MAC_GENERATED}/${QV_MAC_UNINSTALLER_NAME}.Info.plist")
# The installer's component list (pkgbuild --component-plist), written on every platform so that
# tests/macos can read it.
set(QV_MAC_COMPONENTS_PLIST "${QV_MAC_GENERATED}/components.plist")
# The installer: a component package (pkgbuild; its identifier is the receipt the uninstaller
# forgets) with a preinstall script, wrapped by productbuild with this distribution.
set(QV_MAC_DISTRIBUTION "${QV_MAC_GENERATED}/distribution.xml")
set(QV_MAC_COMPONENT_PACKAGE "${QV_MAC_SERVER_NAME}-component.pkg")
set(QV_MAC_PACKAGE_SCRIPTS "${CMAKE_SOURCE_DIR}/scripts/macos/package-scripts")

if(APPLE AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${QV_MAC_INSTALL_FOLDER}" CACHE PATH "Install prefix: the bundles' folder" FORCE)
endif()

if(NOT TARGET qv_mac_install_layout)
    # One Info.plist template for both bundles; no value holds a character that XML reserves.
    function(_qv_mac_info_plist output executable identifier name)
        set(QV_PLIST_EXECUTABLE "${executable}")
        set(QV_PLIST_IDENTIFIER "${identifier}")
        set(QV_PLIST_NAME "${name}")
        set(QV_PLIST_ICON "${QV_MAC_ICON_NAME}")
        set(QV_PLIST_VERSION "${PROJECT_VERSION}")
        set(QV_PLIST_MINIMUM_SYSTEM "${QV_MAC_MINIMUM_SYSTEM_VERSION}")
        configure_file("${_QV_MAC_TEMPLATES}/MacBundleInfo.plist.in" "${output}" @ONLY)
    endfunction()
    _qv_mac_info_plist("${QV_MAC_SERVER_INFO_PLIST}" "${QV_MAC_SERVER_NAME}" "${QV_MAC_BUNDLE_IDENTIFIER}"
                       "${QV_MAC_SERVER_DISPLAY_NAME}")
    _qv_mac_info_plist("${QV_MAC_UNINSTALLER_INFO_PLIST}" "${QV_MAC_UNINSTALLER_NAME}"
                       "${QV_MAC_UNINSTALLER_IDENTIFIER}" "${QV_MAC_UNINSTALLER_NAME}")
    set(QV_PKG_SERVER_BUNDLE "${QV_MAC_SERVER_NAME}.app")
    set(QV_PKG_UNINSTALLER_BUNDLE "${QV_MAC_UNINSTALLER_NAME}.app")
    configure_file("${_QV_MAC_TEMPLATES}/MacPackageComponents.plist.in" "${QV_MAC_COMPONENTS_PLIST}" @ONLY)
    configure_file("${_QV_MAC_TEMPLATES}/MacDistribution.xml.in" "${QV_MAC_DISTRIBUTION}" @ONLY)

    set(QV_MAC_STATUS_ICON_NAMES "")
    foreach(_qv_icon IN LISTS QV_MAC_STATUS_ICON_FILES)
        cmake_path(GET _qv_icon FILENAME _qv_icon_name)
        string(APPEND QV_MAC_STATUS_ICON_NAMES "    \"${_qv_icon_name}\",\n")
    endforeach()
    configure_file("${_QV_MAC_TEMPLATES}/uMacInstallLayout.h.in" "${QV_MAC_GENERATED}/uMacInstallLayout.h"
                   @ONLY)
    add_library(qv_mac_install_layout INTERFACE)
    target_include_directories(qv_mac_install_layout INTERFACE "${QV_MAC_GENERATED}")
endif()
