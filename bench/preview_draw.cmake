# Drawing into the X11 preview window, on a private Xvfb server (or the
# display DISPLAY names). Built only with the X11 window library.
if(TARGET orvane_ui_x11)
  add_executable(preview_draw ${CMAKE_CURRENT_LIST_DIR}/preview_draw.cpp)
  # Xlib itself too: one case measures the server's copy without the window.
  find_package(X11 REQUIRED)
  target_link_libraries(preview_draw PRIVATE orvane_ui_x11 orvane_ui orvane_imaging
                                             benchmark::benchmark X11::X11 X11::Xext)
  target_compile_options(preview_draw PRIVATE -O3)
endif()
