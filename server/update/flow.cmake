# The check flow of the main window: the controller operations that start a check on a worker
# thread and show its outcome (added to qv_app).
target_sources(qv_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/uUpdateFlow.cpp)
target_link_libraries(qv_app PUBLIC qv_update)
