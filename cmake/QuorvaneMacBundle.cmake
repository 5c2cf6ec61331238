# quorvane_mac_bundle(<target> INFO_PLIST <file> [RESOURCES <file>...] [DEPLOY_QT])
#
# Apple only. Makes <target> an application bundle with the given Info.plist (written by
# QuorvaneMacLayout.cmake) and RESOURCES in Contents/Resources, and installs it at the top of the
# prefix (/Applications by default) in the component that the installer package holds. DEPLOY_QT
# copies Qt and every other non-system library the program loads into the bundle (macdeployqt,
# through Qt's deployment support), so that it runs on a Mac without Homebrew.
#
# Installing and deploying rewrite the bundle's binaries (install names, run paths), which breaks
# the signature the linker gave them, and Apple silicon runs no binary whose signature is broken:
# so the installed bundle is signed again as the last step (scripts/macos/sign.sh): with the
# Developer ID named by MACOS_APPLICATION_IDENTITY and the hardened runtime when that is set (the
# workflow, with its secrets), else ad hoc.
include_guard(GLOBAL)

function(quorvane_mac_bundle target)
    cmake_parse_arguments(ARG "DEPLOY_QT" "INFO_PLIST" "RESOURCES" ${ARGN})
    set_source_files_properties(${ARG_RESOURCES} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    target_sources(${target} PRIVATE ${ARG_RESOURCES})
    set_target_properties(${target} PROPERTIES
        MACOSX_BUNDLE ON
        MACOSX_BUNDLE_INFO_PLIST "${ARG_INFO_PLIST}")
    install(TARGETS ${target} BUNDLE DESTINATION . COMPONENT ${QV_MAC_INSTALL_COMPONENT})

    if(ARG_DEPLOY_QT)
        if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
            qt_generate_deploy_app_script(TARGET ${target} OUTPUT_SCRIPT deploy NO_UNSUPPORTED_PLATFORM_ERROR)
        else()
            qt_generate_deploy_app_script(TARGET ${target} FILENAME_VARIABLE deploy NO_UNSUPPORTED_PLATFORM_ERROR)
        endif()
        install(SCRIPT "${deploy}" COMPONENT ${QV_MAC_INSTALL_COMPONENT})
    endif()

    install(CODE "
set(bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_BUNDLE_DIR_NAME:${target}>\")
execute_process(COMMAND bash \"${CMAKE_SOURCE_DIR}/scripts/macos/sign.sh\" bundles \"\${bundle}\" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR \"codesign could not sign \${bundle}\")
endif()
" COMPONENT ${QV_MAC_INSTALL_COMPONENT})
endfunction()
