add_executable(delivery_fps ${CMAKE_CURRENT_LIST_DIR}/delivery_fps.cpp)
target_link_libraries(delivery_fps PRIVATE orvane orvane_emu orvane-platform benchmark::benchmark)
