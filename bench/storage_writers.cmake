add_executable(storage_writers ${CMAKE_CURRENT_LIST_DIR}/storage_writers.cpp)
target_link_libraries(storage_writers PRIVATE orvane_storage benchmark::benchmark)
