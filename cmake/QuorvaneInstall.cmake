# Installation under CMAKE_INSTALL_PREFIX (cmake --install) and the Debian package (cpack); on
# macOS, the two application bundles and the installer package (the APPLE branch below).
#
# On Linux, relative to the prefix:
#   bin/Quorvane_Server, bin/Quorvane_Server_Uninstaller, bin/qv-phone
#   share/applications/com.vendarel.QuorvaneServer.desktop and ...QuorvaneServer.Uninstaller.desktop
#   share/icons/hicolor/scalable/apps/quorvane-server.svg or share/pixmaps/quorvane-server.png
#   share/quorvane-server/installed-files: every installed file, one path a line relative to the
#       prefix, the list itself included. The uninstaller removes exactly these files.
# The server and qv-phone are installed by their own folders. The desktop entries and the list are
# written at install time, because only then is the prefix final (cmake --install --prefix ...).
#
# This file has a second role: the install steps include it again with QV_INSTALL_STEP set.

if(DEFINED QV_INSTALL_STEP)
    # ---- install time ------------------------------------------------------------------------

    # One argument of a desktop entry's Exec key that reads back as `path`: "%" doubled; quoted
    # with double quotes (", `, $ and \ escaped) when it holds a character the key reserves; then
    # the string-value escapes (\\, \n, \t, \r) on top.
    function(qv_desktop_exec_argument out path)
        set(argument "${path}")
        string(REPLACE "%" "%%" argument "${argument}")
        string(REGEX MATCH "[ \t\n\r\"'\\\\><~|&;$*?#()`]" reserved "${argument}")
        if(NOT reserved STREQUAL "")
            string(REPLACE "\\" "\\\\" argument "${argument}")
            string(REPLACE "\"" "\\\"" argument "${argument}")
            string(REPLACE "`" "\\`" argument "${argument}")
            string(REPLACE "$" "\\$" argument "${argument}")
            set(argument "\"${argument}\"")
        endif()
        string(REPLACE "\\" "\\\\" argument "${argument}")
        string(REPLACE "\n" "\\n" argument "${argument}")
        string(REPLACE "\t" "\\t" argument "${argument}")
        string(REPLACE "\r" "\\r" argument "${argument}")
        set(${out} "${argument}" PARENT_SCOPE)
    endfunction()

    # Generated files are staged per destination, so that installs into different prefixes from
    # one build tree at the same time do not overwrite each other's files.
    string(SHA1 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
    set(QV_STAGE "${QV_STAGE}/${destination}")

    if(QV_INSTALL_STEP STREQUAL "desktop")
        # QV_TEMPLATE: the entry with "Exec=<QV_PROGRAM>"; QV_ICON: the icon's name or empty.
        file(READ "${QV_TEMPLATE}" entry)
        qv_desktop_exec_argument(exec "${CMAKE_INSTALL_PREFIX}/bin/${QV_PROGRAM}")
        string(REPLACE "\nExec=${QV_PROGRAM}\n" "\nExec=${exec}\n" entry "${entry}")
        if(QV_ICON STREQUAL "")
            string(REGEX REPLACE "\nIcon=[^\n]*" "" entry "${entry}")
        endif()
        get_filename_component(name "${QV_TEMPLATE}" NAME)
        file(WRITE "${QV_STAGE}/${name}" "${entry}")
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${QV_STAGE}/${name}")
    elseif(QV_INSTALL_STEP STREQUAL "manifest")
        # Runs after every other install rule, so CMAKE_INSTALL_MANIFEST_FILES names every file.
        # Its entries are the final paths, without DESTDIR; accept them with it too.
        set(roots "${CMAKE_INSTALL_PREFIX}/")
        if(NOT "$ENV{DESTDIR}" STREQUAL "")
            list(PREPEND roots "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
        endif()
        set(entries "share/quorvane-server/installed-files")
        foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
            cmake_path(SET file NORMALIZE "${file}")
            foreach(root IN LISTS roots)
                cmake_path(SET root NORMALIZE "${root}")
                string(FIND "${file}" "${root}" at)
                if(at EQUAL 0)
                    string(LENGTH "${root}" root_length)
                    string(SUBSTRING "${file}" ${root_length} -1 relative)
                    list(APPEND entries "${relative}")
                    break()
                endif()
            endforeach()
        endforeach()
        # Each folder installs its own program; a program built without being installed would be
        # left out of the package silently.
        foreach(program IN LISTS QV_PROGRAMS)
            # list(FIND), not IN_LIST: install scripts run without the project's policies.
            list(FIND entries "bin/${program}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "${program} is built but no install rule installs it into bin/")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES entries)
        list(SORT entries)
        list(JOIN entries "\n" text)
        file(WRITE "${QV_STAGE}/installed-files" "${text}\n")
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/quorvane-server" TYPE FILE
             FILES "${QV_STAGE}/installed-files")
    endif()
    return()
endif()

# ---- configure time ----------------------------------------------------------------------------

set(_qv_stage "${CMAKE_BINARY_DIR}/quorvane-install")

if(APPLE)
    # The two bundles install themselves (QuorvaneMacBundle.cmake) into the prefix, /Applications
    # unless given. The installer package: target macos-package writes
    # <build>/Quorvane_Server-<version>.pkg, holding exactly the bundles' install component, to be
    # installed into /Applications. Its component is made with pkgbuild rather than CPack's
    # productbuild generator, which names each package "<identifier>.<component>": the receipt
    # must be "com.vendarel.QuorvaneServer" itself, the one the uninstaller forgets. The bundles are not
    # relocatable (components.plist), so an update replaces /Applications/Quorvane_Server.app
    # even where a copy was moved elsewhere, and the uninstaller's fixed paths hold.
    include(QuorvaneMacLayout)
    if(TARGET Quorvane_Server AND TARGET Quorvane_Server_Uninstaller)
        find_program(QV_PKGBUILD pkgbuild REQUIRED)
        find_program(QV_PRODUCTBUILD productbuild REQUIRED)
        set(_qv_pkg_root "${CMAKE_BINARY_DIR}/macos-package-root")
        set(_qv_pkg_parts "${CMAKE_BINARY_DIR}/macos-package-parts")
        set(_qv_pkg "${CMAKE_BINARY_DIR}/${QV_MAC_SERVER_NAME}-${PROJECT_VERSION}.pkg")
        # The component package carries the receipt and the preinstall script (which stops a
        # running server and unloads its login item); productbuild wraps it with the
        # distribution, which names the architectures and the oldest macOS.
        add_custom_target(macos-package
            COMMAND ${CMAKE_COMMAND} -E rm -rf "${_qv_pkg_root}" "${_qv_pkg_parts}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${_qv_pkg_parts}"
            COMMAND ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --prefix "${_qv_pkg_root}"
                    --component ${QV_MAC_INSTALL_COMPONENT}
            COMMAND "${QV_PKGBUILD}" --root "${_qv_pkg_root}" --install-location "${QV_MAC_INSTALL_FOLDER}"
                    --identifier "${QV_MAC_PACKAGE_IDENTIFIER}" --version "${PROJECT_VERSION}"
                    --component-plist "${QV_MAC_COMPONENTS_PLIST}" --scripts "${QV_MAC_PACKAGE_SCRIPTS}"
                    "${_qv_pkg_parts}/${QV_MAC_COMPONENT_PACKAGE}"
            COMMAND "${QV_PRODUCTBUILD}" --distribution "${QV_MAC_DISTRIBUTION}" --package-path "${_qv_pkg_parts}"
                    "${_qv_pkg}"
            DEPENDS Quorvane_Server Quorvane_Server_Uninstaller
            COMMENT "Installer package ${_qv_pkg}"
            VERBATIM)
    endif()
    return()
endif()

# The server (server/CMakeLists.txt) and qv-phone (tools/qv-phone/) install themselves into bin/;
# the last step below checks that every program built here was installed.
if(TARGET Quorvane_Server_Uninstaller)
    install(TARGETS Quorvane_Server_Uninstaller RUNTIME DESTINATION bin)
endif()
set(_qv_programs "")
foreach(_qv_program Quorvane_Server Quorvane_Server_Uninstaller qv-phone)
    if(TARGET ${_qv_program})
        list(APPEND _qv_programs ${_qv_program})
    endif()
endforeach()

# The icon belongs to the server's resources; the entries name it only when there is one. A bitmap
# of any size goes to share/pixmaps, which launchers search after the icon theme.
set(_qv_icon "")
set(_qv_resources ${CMAKE_SOURCE_DIR}/server/resources)
if(EXISTS ${_qv_resources}/quorvane-server.svg)
    install(FILES ${_qv_resources}/quorvane-server.svg DESTINATION share/icons/hicolor/scalable/apps)
    set(_qv_icon quorvane-server)
else()
    foreach(_qv_png quorvane-server.png Quorvane.png)
        if(EXISTS ${_qv_resources}/${_qv_png})
            install(FILES ${_qv_resources}/${_qv_png} DESTINATION share/pixmaps RENAME quorvane-server.png)
            set(_qv_icon quorvane-server)
            break()
        endif()
    endforeach()
endif()
if(_qv_icon STREQUAL "")
    message(STATUS "No icon in server/resources (quorvane-server.svg, quorvane-server.png or Quorvane.png): "
                   "the desktop entries name none")
endif()

function(_qv_install_desktop_entry template program)
    install(CODE "
set(QV_INSTALL_STEP desktop)
set(QV_TEMPLATE \"${template}\")
set(QV_PROGRAM \"${program}\")
set(QV_ICON \"${_qv_icon}\")
set(QV_STAGE \"${_qv_stage}\")
include(\"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")
unset(QV_INSTALL_STEP)
")
endfunction()

if(TARGET Quorvane_Server)
    _qv_install_desktop_entry(${CMAKE_SOURCE_DIR}/server/resources/com.vendarel.QuorvaneServer.desktop
                              Quorvane_Server)
endif()
if(TARGET Quorvane_Server_Uninstaller)
    _qv_install_desktop_entry(
        ${CMAKE_SOURCE_DIR}/uninstaller/linux/com.vendarel.QuorvaneServer.Uninstaller.desktop
        Quorvane_Server_Uninstaller)
endif()

# Last of all: the list of what the rules above (and every folder's own rules) installed.
install(CODE "
set(QV_INSTALL_STEP manifest)
set(QV_STAGE \"${_qv_stage}\")
set(QV_PROGRAMS \"${_qv_programs}\")
include(\"${CMAKE_CURRENT_LIST_FILE}\")
unset(QV_INSTALL_STEP)
")

# ---- the Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane-server)
set(CPACK_PACKAGE_VENDOR Vendarel)
set(CPACK_PACKAGE_CONTACT "Vendarel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop receiver for a phone-based barcode scanner")
set(CPACK_PACKAGE_DESCRIPTION
    "Receives scans from paired phones over the local network and pastes them into the focused application.")
# Install with DESTDIR, so that the install steps above see the package's own prefix (/usr) and
# write /usr/bin/... into the desktop entries rather than a staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's names of the libraries the programs load (tests/e2e/uninstall checks every loaded library
# against this list), the Qt platform plugins, and pkexec for the uninstaller of a /usr install.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libgcc-s1, libstdc++6, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libqt6dbus6 (>= 6.4), libglx0, libopengl0, qt6-qpa-plugins, libqrencode4, libcurl4, libx11-6, libxtst6, libxi6, libxcb1, libwayland-client0, libxkbcommon0, pkexec | policykit-1")
include(CPack)
