add_executable(vcam_throughput ${CMAKE_CURRENT_LIST_DIR}/vcam_throughput.cpp)
target_link_libraries(vcam_throughput PRIVATE orvane_emu benchmark::benchmark)
