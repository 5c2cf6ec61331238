# The paired-device store and its security settings file (Qt-free).
add_library(qv_pairing_store STATIC ${CMAKE_CURRENT_LIST_DIR}/uPairingStore.cpp)
target_include_directories(qv_pairing_store PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_pairing_store PUBLIC qv_crypto qv_files qv_common)
quorvane_set_warnings(qv_pairing_store)
