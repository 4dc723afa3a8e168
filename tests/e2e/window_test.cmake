# talvion_window_test(<name> DISPLAY <first display number> SCREEN <WxHxD>
#   [PROCESSORS <n>] [TIMEOUT <seconds>] COMMAND <script> [<argument> ...]): a
# window test, a python3 script run under xvfb-run (display numbers from
# DISPLAY up) and labelled gtk. Each keeps a web process, a network process
# and the program busy: ctest counts it as PROCESSORS (2 by default), so that
# parallel runs leave the timed steps of the tests room. TIMEOUT (240 by
# default) is ctest's limit for the whole script: a test of many runs sets
# one that leaves room for a machine loaded well beyond its cores, where it
# takes several times as long as on a quiet one. The script's own waits are
# deadlines for what it waits for, not measures of speed.
#
# The window tests serve their pages on loopback ports that the access rules
# fix (8080, 8081). Each runs in a private network namespace of its own
# (private_network.py) where the machine allows one, so that they run in
# parallel and beside whatever else holds those ports. Where it does not (a
# container that refuses namespaces), they share the host's network and run
# one at a time under a resource lock; their servers wait a while for a port
# that something else holds.
find_program(WINDOW_TEST_XVFB_RUN xvfb-run)
find_program(WINDOW_TEST_PYTHON3 python3)
set(window_test_private_network ${CMAKE_CURRENT_LIST_DIR}/private_network.py)
set(window_test_namespaces OFF)
if(WINDOW_TEST_XVFB_RUN AND WINDOW_TEST_PYTHON3)
  execute_process(COMMAND ${WINDOW_TEST_PYTHON3} ${window_test_private_network} --probe
    RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
  if(probe EQUAL 0)
    set(window_test_namespaces ON)
  elseif(probe EQUAL 2)
    message(WARNING "Window tests: a private network namespace is made here, but its loopback "
      "interface cannot be brought up; the window tests fail with that reason")
  else()
    message(STATUS "Window tests: no private network namespace here, they run one at a time")
  endif()
endif()

function(talvion_window_test name)
  cmake_parse_arguments(A "" "DISPLAY;SCREEN;PROCESSORS;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 2)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 240)
  endif()
  add_test(NAME ${name}
    COMMAND ${WINDOW_TEST_PYTHON3} ${window_test_private_network}
      ${WINDOW_TEST_XVFB_RUN} -a -n ${A_DISPLAY} -s "-screen 0 ${A_SCREEN}"
      ${WINDOW_TEST_PYTHON3} ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS gtk TIMEOUT ${A_TIMEOUT}
    PROCESSORS ${A_PROCESSORS})
  if(NOT window_test_namespaces)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port8081)
  endif()
endfunction()
