# Helpers for every kind of target the project builds. Each helper applies the
# project's warnings, hides symbols unless exported, and sends its output to
# build/bin so that libraries can find each other beside the host executable.

include_guard(GLOBAL)

# Sanitizer variants are whole-build settings: every object must agree.
function(znb_setup_sanitizers)
  if(ZNB_SANITIZE STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  elseif(ZNB_SANITIZE STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
  elseif(NOT ZNB_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZNB_SANITIZE must be '', 'address' or 'thread'")
  endif()
  if(flags)
    add_compile_options(${flags})
    add_link_options(${flags})
  endif()
endfunction()

# A fuzzing build instruments every object for coverage, so that the fuzzers
# see the edges inside the libraries, not only in their own code. The fuzzer
# runtime itself is linked into the fuzz targets alone (znb_fuzzer).
function(znb_setup_fuzzing)
  if(NOT ZNB_BUILD_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZNB_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endfunction()

function(znb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ZNB_WERROR}>:-Werror>)
endfunction()

# znb_library(NAME <name> [ALIAS <ns::name>] SOURCES ... [PUBLIC_INCLUDE <dir>...]
#             [DEPS ...] [PRIVATE_DEPS ...] [DEFINE <macro>] [OUTPUT_NAME <name>]
#             [COMPONENT <catalog component>])
# Builds a shared library with hidden visibility; DEFINE names the macro that
# the library's export header checks to tell building from using. COMPONENT
# is the catalog component whose texts the library's ZNB_MESSAGE calls look
# up; it becomes ZNB_COMPONENT, whose default in znb/message.h is "Base
# Services".
function(znb_library)
  cmake_parse_arguments(L "" "NAME;ALIAS;DEFINE;OUTPUT_NAME;COMPONENT" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${L_NAME} SHARED ${L_SOURCES})
  set_target_properties(${L_NAME} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Calls between functions of one library bind inside it (no symbol lookup
  # through the procedure linkage table), although those functions are exported.
  target_compile_options(${L_NAME} PRIVATE -fno-semantic-interposition)
  if(L_OUTPUT_NAME)
    set_target_properties(${L_NAME} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  foreach(dir ${L_PUBLIC_INCLUDE})
    target_include_directories(${L_NAME} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endforeach()
  target_include_directories(${L_NAME} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(L_DEFINE)
    target_compile_definitions(${L_NAME} PRIVATE ${L_DEFINE})
  endif()
  if(L_COMPONENT)
    target_compile_definitions(${L_NAME} PRIVATE "ZNB_COMPONENT=\"${L_COMPONENT}\"")
  endif()
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  znb_warnings(${L_NAME})
  if(L_ALIAS)
    add_library(${L_ALIAS} ALIAS ${L_NAME})
    # Installed hosts see the same name as the build tree: znb::core, ...
    string(REPLACE "znb::" "" export_name ${L_ALIAS})
    set_target_properties(${L_NAME} PROPERTIES EXPORT_NAME ${export_name})
  endif()
  install(TARGETS ${L_NAME} EXPORT znbTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# znb_test(NAME <name> SOURCES ... [DEPS ...])
# One GoogleTest binary; its tests are discovered when ctest runs. Suites whose
# name contains "Concurrency" are the ones the ThreadSanitizer build runs.
# Each test gets five minutes, sanitizers included: tests that guard against
# quadratic work use sizes where a regression runs for far longer.
function(znb_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE ZNB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZNB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  znb_warnings(${T_NAME})
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "ZNB_BINARY_DIR=${PROJECT_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "TMPDIR=set:${ZNB_TEST_TMPDIR}" TIMEOUT 300)
endfunction()

# Every test writes its temporary files under one folder of the build tree
# (TMPDIR), so that after a run scripts/check_secret_canary.sh can search
# what they left behind. znb_test sets it for its tests; this sets it for
# every other test of the calling directory (call it after the last one).
set(ZNB_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
function(znb_tests_use_test_tmpdir)
  # Open to all with the sticky bit, as /tmp is: checks that run as an
  # ordinary user make their files there too.
  file(MAKE_DIRECTORY ${ZNB_TEST_TMPDIR})
  execute_process(COMMAND chmod 1777 ${ZNB_TEST_TMPDIR})
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "TMPDIR=${ZNB_TEST_TMPDIR}")
  endif()
endfunction()

# znb_benchmark(NAME <name> SOURCES ... [DEPS ...])
function(znb_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  znb_warnings(${B_NAME})
  # One short pass of every benchmark in the test suite: several check their
  # own results and abort, and a benchmark that no longer runs must fail the
  # build's tests rather than wait for the next person who times it.
  # Benchmarks that fix their own minimum time keep it.
  add_test(NAME Bench.${B_NAME} COMMAND ${B_NAME} --benchmark_min_time=0.001)
  set_tests_properties(Bench.${B_NAME} PROPERTIES LABELS bench WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

function(znb_install_package)
  include(CMakePackageConfigHelpers)
  install(EXPORT znbTargets NAMESPACE znb:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/znb)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/znbConfig.cmake.in
    ${PROJECT_BINARY_DIR}/znbConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/znb)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/znbConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/znbConfig.cmake ${PROJECT_BINARY_DIR}/znbConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/znb)
  # The .pc file finds the prefix from its own place, so an install moved or
  # made with --prefix still works.
  file(RELATIVE_PATH ZNB_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/znb.pc.in ${PROJECT_BINARY_DIR}/znb.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/znb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
