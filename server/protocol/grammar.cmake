# The line grammar and canonical MAC strings: pure string functions without Qt, shared by the
# server's protocol handlers, the discovery responder and the phone simulator.
add_library(qv_grammar STATIC ${CMAKE_CURRENT_LIST_DIR}/uProtocolGrammar.cpp)
target_include_directories(qv_grammar PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_grammar PUBLIC qv_common qv_localization)
quorvane_set_warnings(qv_grammar)
