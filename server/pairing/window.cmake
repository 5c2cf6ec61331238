# The pairing window and the drawing of its QR code: operations of the controller, added to qv_app.
target_sources(qv_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/uPairingWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uPairingQRCode.cpp)
target_link_libraries(qv_app PUBLIC qv_qr_draw qv_crypto)
