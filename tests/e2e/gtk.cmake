# The GTK backend's tests: unit tests of its page transport, its window
# sizing and its page data folders, and window tests of the real program
# under xvfb-run with openbox as the window manager (without one, no close,
# maximize or minimize request happens). The window tests use the loopback
# dashboard server on port 8081, each in a network namespace of its own where
# the machine allows one (window_test.cmake).
if(TARGET talvion_platform_gtk AND TARGET talvion)
  talvion_gtest(gtk_transport SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/gtk_transport_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)
  if(TALVION_SANITIZE MATCHES "undefined")
    # The transport test runs JavaScriptCore, whose teardown calls this
    # program's copy of std::shared_ptr's release; the vptr check cannot see
    # JavaScriptCore's hidden types there and reports a fault that is none.
    target_compile_options(gtk_transport PRIVATE -fno-sanitize=vptr)
  endif()
  talvion_gtest(gtk_sizing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/gtk_sizing_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)
  talvion_gtest(gtk_page_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/gtk_page_data_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)
  talvion_gtest(gtk_geometry_hold
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/geometry_hold_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)
  talvion_gtest(gtk_dmabuf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/gtk_dmabuf_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)

  add_executable(gtk_local_probe ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/gtk/gtk_local_probe.cpp)
  target_link_libraries(gtk_local_probe PRIVATE talvion_main talvion_platform_gtk)

  if(WINDOW_TEST_XVFB_RUN AND WINDOW_TEST_PYTHON3)
    set(gtk_window_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/gtk_window_test.py)
    # Each test starts at a display number of its own: parallel xvfb-run -a
    # calls that start at the same number can pick the same free one at once.
    talvion_window_test(gtk_window_dashboard DISPLAY 170 SCREEN 3200x2400x24
      COMMAND ${gtk_window_test} dashboard --program $<TARGET_FILE:talvion> --scale 1)
    talvion_window_test(gtk_window_dashboard_scale2 DISPLAY 174 SCREEN 3200x2400x24
      COMMAND ${gtk_window_test} dashboard --program $<TARGET_FILE:talvion> --scale 2)
    talvion_window_test(gtk_window_local_content DISPLAY 178 SCREEN 3200x2400x24
      COMMAND ${gtk_window_test} local --program $<TARGET_FILE:gtk_local_probe>)
  endif()
endif()
