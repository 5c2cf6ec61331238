# The controller's scanner link (operations of TForm1 in qv_app): the connection handler, the
# pairing handshake, the secure session, the scan delivery, the listener start-up with the local
# address, and the discovery responder.
target_sources(qv_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/uConnectionIO.h
    ${CMAKE_CURRENT_LIST_DIR}/uConnectionIO.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uConnectionHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uPairRequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uSecureSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uScanDelivery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uListener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uDiscovery.cpp)
target_link_libraries(qv_app PUBLIC qv_net qv_grammar qv_pairing_store qv_crypto qv_common)
