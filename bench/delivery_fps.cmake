add_executable(delivery_fps ${CMAKE_CURRENT_LIST_DIR}/delivery_fps.cpp)
target_link_libraries(delivery_fps PRIVATE orvane orvane-platform benchmark::benchmark)
target_include_directories(delivery_fps PRIVATE ${PROJECT_SOURCE_DIR}/src)
# The virtual camera runs as its own process, so that its CPU is not counted.
add_dependencies(delivery_fps orvane-vcamd)
target_compile_definitions(delivery_fps PRIVATE ORVANE_VCAMD_PATH="$<TARGET_FILE:orvane-vcamd>")
