add_executable(stream_fps ${CMAKE_CURRENT_LIST_DIR}/stream_fps.cpp)
target_link_libraries(stream_fps PRIVATE orvane_core orvane_emu orvane-platform benchmark::benchmark)
