# Window tests of the capability bridge in the real program under xvfb-run
# with openbox: the page capabilities with a recording notification service
# on a private session bus, and the focus window's saved geometry across two
# runs; and hostile pages against the bridge. All use the loopback dashboard
# on port 8081.
if(TARGET talvion_platform_gtk AND TARGET talvion)
  find_program(BRIDGE_XVFB_RUN xvfb-run)
  find_program(BRIDGE_PYTHON3 python3)
  find_program(BRIDGE_DBUS_DAEMON dbus-daemon)
  pkg_check_modules(BRIDGE_GIO REQUIRED IMPORTED_TARGET gio-2.0)

  add_executable(bridge_fake_notifications
    ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bridge/bridge_fake_notifications.cpp)
  target_link_libraries(bridge_fake_notifications PRIVATE PkgConfig::BRIDGE_GIO)

  if(BRIDGE_XVFB_RUN AND BRIDGE_PYTHON3 AND BRIDGE_DBUS_DAEMON)
    set(bridge_window_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bridge_window_test.py)
    # Display numbers from 190 up, apart from the other window tests, so that
    # parallel xvfb-run -a calls do not pick the same free number at once.
    set(bridge_screen -n 190 -s "-screen 0 1920x1200x24")
    add_test(NAME bridge_window_capabilities
      COMMAND ${BRIDGE_XVFB_RUN} -a ${bridge_screen} ${BRIDGE_PYTHON3} ${bridge_window_test}
        capabilities --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>
        --identifier ${TALVION_IDENTIFIER})
    add_test(NAME bridge_window_notifications
      COMMAND ${BRIDGE_XVFB_RUN} -a ${bridge_screen} ${BRIDGE_PYTHON3} ${bridge_window_test}
        notifications --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>
        --identifier ${TALVION_IDENTIFIER})
    add_test(NAME bridge_window_state
      COMMAND ${BRIDGE_XVFB_RUN} -a ${bridge_screen} ${BRIDGE_PYTHON3} ${bridge_window_test}
        window-state --program $<TARGET_FILE:talvion> --identifier ${TALVION_IDENTIFIER})
    # Hostile pages on a second loopback origin against the page bridge.
    add_test(NAME bridge_window_attacks
      COMMAND ${BRIDGE_XVFB_RUN} -a ${bridge_screen} ${BRIDGE_PYTHON3}
        ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bridge_attack_test.py --program $<TARGET_FILE:talvion>
        --notifications $<TARGET_FILE:bridge_fake_notifications>)
    set_tests_properties(bridge_window_capabilities bridge_window_notifications
      bridge_window_state bridge_window_attacks PROPERTIES RESOURCE_LOCK port8081 LABELS "gtk" TIMEOUT 240)
  endif()
endif()
