# The language setting file (Qt-free).
add_library(qv_language_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/uLanguageSettings.cpp)
target_include_directories(qv_language_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_language_settings PUBLIC qv_localization qv_files)
quorvane_set_warnings(qv_language_settings)
