# velt_package(<name> [LIBS <targets>...])
#   Builds src/<name>/*.cpp into the static library velt_<name>, namespace velt::<name>.
#   Headers are included as "<name>/<file>.h" from src/.
function(velt_package name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(velt_${name} STATIC ${_srcs})
    target_include_directories(velt_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(velt_${name} PUBLIC ${P_LIBS} fmt::fmt Threads::Threads)
  else()
    add_library(velt_${name} INTERFACE)
    target_include_directories(velt_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(velt_${name} INTERFACE ${P_LIBS} fmt::fmt Threads::Threads)
  endif()
endfunction()

# velt_test(<name> [LIBS <targets>...])
#   Builds tests/<folder>/*.cpp into the test program <name>_tests, registered with CTest.
#   Tests find their data files (tests/data) through VELT_CORPUS_DIR and the built program through
#   VELT_BINARY.
function(velt_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${_srcs})
  target_link_libraries(${name}_tests PRIVATE ${T_LIBS} fmt::fmt Threads::Threads GTest::gtest GTest::gmock GTest::gtest_main)
  # bench/ for the generated logs of log_generator.h
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(${name}_tests PRIVATE
    VELT_CORPUS_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    VELT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELT_BINARY="${CMAKE_BINARY_DIR}/veltlogger")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
endfunction()

# velt_bench(<name> [LIBS <targets>...])
function(velt_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests)
endfunction()
