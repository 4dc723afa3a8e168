# Window tests of the capability bridge in the real program under xvfb-run
# with openbox: the page capabilities with a recording notification service
# on a private session bus, and the focus window's saved geometry across two
# runs; and hostile pages against the bridge. All use the loopback dashboard
# on port 8081.
if(TARGET talvion_platform_gtk AND TARGET talvion)
  find_program(BRIDGE_DBUS_DAEMON dbus-daemon)
  pkg_check_modules(BRIDGE_GIO REQUIRED IMPORTED_TARGET gio-2.0)

  add_executable(bridge_fake_notifications
    ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bridge/bridge_fake_notifications.cpp)
  target_link_libraries(bridge_fake_notifications PRIVATE PkgConfig::BRIDGE_GIO)

  if(WINDOW_TEST_XVFB_RUN AND WINDOW_TEST_PYTHON3 AND BRIDGE_DBUS_DAEMON)
    set(bridge_window_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bridge_window_test.py)
    # Display numbers apart from the other window tests' (window_test.cmake).
    talvion_window_test(bridge_window_capabilities DISPLAY 190 SCREEN 1920x1200x24
      COMMAND ${bridge_window_test} capabilities --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>
        --identifier ${TALVION_IDENTIFIER})
    talvion_window_test(bridge_window_notifications DISPLAY 202 SCREEN 1920x1200x24
      COMMAND ${bridge_window_test} notifications --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>
        --identifier ${TALVION_IDENTIFIER})
    # The ending and window-state tests start the program many times (about
    # 30 s and 40 s on a quiet machine), the attacks keep it busy for minutes
    # (165 s beside other builds): their limits leave them room on a machine
    # loaded with four times its cores.
    talvion_window_test(bridge_window_ending DISPLAY 206 SCREEN 1920x1200x24 TIMEOUT 600
      COMMAND ${bridge_window_test} ending --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>
        --identifier ${TALVION_IDENTIFIER})
    talvion_window_test(bridge_window_state DISPLAY 194 SCREEN 1920x1200x24 TIMEOUT 600
      COMMAND ${bridge_window_test} window-state --program $<TARGET_FILE:talvion>
        --identifier ${TALVION_IDENTIFIER})
    # Hostile pages on a second loopback origin against the page bridge; their
    # floods keep every process of the program busy.
    talvion_window_test(bridge_window_attacks DISPLAY 198 SCREEN 1920x1200x24 PROCESSORS 4
      TIMEOUT 1200
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bridge_attack_test.py --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>)
  endif()
endif()
