# The GTK backend's tests: unit tests of its page transport, its window
# sizing and its page data folders, and window tests of the real program
# under xvfb-run with openbox as the window manager (without one, no close,
# maximize or minimize request happens). The window tests use the loopback
# dashboard server on port 8081.
if(TARGET talvion_platform_gtk AND TARGET talvion)
  talvion_gtest(gtk_transport SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/gtk_transport_test.cpp
    LIBS talvion_platform_gtk LABELS gtk)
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

  find_program(XVFB_RUN xvfb-run)
  find_program(PYTHON3 python3)
  if(XVFB_RUN AND PYTHON3)
    set(gtk_window_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/gtk_window_test.py)
    # Display numbers from 170 up: parallel xvfb-run -a calls that start at
    # the default 99 can pick the same free number at once.
    set(gtk_screen -n 170 -s "-screen 0 3200x2400x24")
    add_test(NAME gtk_window_dashboard
      COMMAND ${XVFB_RUN} -a ${gtk_screen} ${PYTHON3} ${gtk_window_test} dashboard
        --program $<TARGET_FILE:talvion> --scale 1)
    add_test(NAME gtk_window_dashboard_scale2
      COMMAND ${XVFB_RUN} -a ${gtk_screen} ${PYTHON3} ${gtk_window_test} dashboard
        --program $<TARGET_FILE:talvion> --scale 2)
    add_test(NAME gtk_window_local_content
      COMMAND ${XVFB_RUN} -a ${gtk_screen} ${PYTHON3} ${gtk_window_test} local
        --program $<TARGET_FILE:gtk_local_probe>)
    set_tests_properties(gtk_window_dashboard gtk_window_dashboard_scale2 gtk_window_local_content
      PROPERTIES RESOURCE_LOCK port8081 LABELS "gtk" TIMEOUT 240)
  endif()
endif()
