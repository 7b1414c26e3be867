add_executable(vcam_large_frames ${CMAKE_CURRENT_LIST_DIR}/vcam_large_frames.cpp)
target_link_libraries(vcam_large_frames PRIVATE orvane_emu benchmark::benchmark)
