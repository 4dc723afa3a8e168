# Shared compile options and small helpers for the layers.

add_library(talvion_options INTERFACE)
target_compile_features(talvion_options INTERFACE cxx_std_23)
target_compile_options(talvion_options INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${TALVION_WERROR}>:-Werror>)
target_include_directories(talvion_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# The repository root, so that fatal-stop reports can show source paths
# relative to it, as a reader of the source tree would name them.
target_compile_options(talvion_options INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_compile_definitions(talvion_options INTERFACE
  TALVION_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(TALVION_SANITIZE)
  add_compile_options(-fsanitize=${TALVION_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TALVION_SANITIZE})
endif()
if(TALVION_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# talvion_library(<name> DIR <dir> [DEPS ...]): a static library of every .cpp
# directly inside <dir>.
function(talvion_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC talvion_options ${A_DEPS})
endfunction()

# talvion_gtest(<name> [SOURCES ...] [LIBS ...] [LABELS ...]): one GoogleTest
# executable, its cases registered with CTest and labelled unit and LABELS.
# Tests find ../shared through TALVION_SHARED_DIR and skip when it is absent.
function(talvion_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock_main)
  target_compile_definitions(${name} PRIVATE
    TALVION_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
    TALVION_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS
    PROPERTIES LABELS unit)
  if(A_LABELS)
    # gtest_discover_tests writes its PROPERTIES unquoted into the test list,
    # so a second label would be read as a property name. A file of our own,
    # read by ctest after the discovered list, sets all labels on its tests.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(CONFIGURE OUTPUT ${labels_file} CONTENT [[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS "unit;@A_LABELS@")
endif()
]] @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# talvion_fuzz(<name> SOURCES ... LIBS ...): a libFuzzer target and a ctest
# test, labelled fuzz, that runs it for TALVION_FUZZ_SECONDS.
function(talvion_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1
      $<TARGET_FILE:${name}> -max_total_time=${TALVION_FUZZ_SECONDS} -max_len=4096
      -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
  file(MAKE_DIRECTORY ${corpus})
endfunction()

# talvion_gcc12_no_restrict(<file> ...): GCC 12 with optimisation reports
# -Wrestrict inside libstdc++'s own string copies (basic_string::_M_replace
# reached from assign, insert and operator+ with a literal), on copies that
# cannot overlap: a false positive of that compiler (its bug 105329). The
# warning is turned off for GCC 12 only, and only on the given files of the
# calling directory, which are those where it fires; everywhere else it stays
# an error.
function(talvion_gcc12_no_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
