# The install step: `cmake --install` of this build tree into a temporary
# prefix, checked as a desktop would read it (install_test.py).
if(TARGET talvion AND WINDOW_TEST_PYTHON3)
  add_test(NAME install_desktop_entry
    COMMAND ${WINDOW_TEST_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/install_test.py
      --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --identifier ${TALVION_IDENTIFIER})
  set_tests_properties(install_desktop_entry PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
