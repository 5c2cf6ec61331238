# The QR symbol: qv_qr wraps libqrencode and yields the module matrix (no Qt); qv_qr_draw paints
# it into a QImage (Qt Gui, no widgets) for the pairing card.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

add_library(qv_qr STATIC ${CMAKE_CURRENT_LIST_DIR}/uQRCode.cpp)
target_include_directories(qv_qr PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_qr PUBLIC qv_common PRIVATE PkgConfig::QV_QRENCODE)
quorvane_set_warnings(qv_qr)

if(QUORVANE_BUILD_GUI)
    add_library(qv_qr_draw STATIC ${CMAKE_CURRENT_LIST_DIR}/uQRCodeImage.cpp)
    target_include_directories(qv_qr_draw PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(qv_qr_draw PUBLIC qv_qr Qt6::Gui)
    quorvane_set_warnings(qv_qr_draw)
endif()
