# The install step: `cmake --install` of this build tree into a temporary
# prefix, checked as a desktop would read it and started through its entry
# on the loopback dashboard (install_test.py), as a window test.
if(TARGET talvion AND TARGET bridge_fake_notifications AND WINDOW_TEST_XVFB_RUN
    AND WINDOW_TEST_PYTHON3)
  talvion_window_test(install_desktop_entry DISPLAY 210 SCREEN 1280x1024x24
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.py
      --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --identifier ${TALVION_IDENTIFIER}
      --notifications $<TARGET_FILE:bridge_fake_notifications>)
  set_tests_properties(install_desktop_entry PROPERTIES SKIP_RETURN_CODE 77)
endif()
