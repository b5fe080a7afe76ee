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

# velt_test(<name> [LIBS <targets>...] [TSAN <files>...])
#   Builds tests/<folder>/*.cpp into the test program <name>_tests, registered with CTest.
#   Tests find their data files (tests/data) through VELT_CORPUS_DIR and the built program through
#   VELT_BINARY. The ThreadSanitizer build (VELT_TSAN) compiles only the TSAN files when they are
#   named: those holding the tests scripts/test-tsan.sh runs.
function(velt_test name)
  cmake_parse_arguments(T "" "" "LIBS;TSAN" ${ARGN})
  if(VELT_TSAN AND T_TSAN)
    list(TRANSFORM T_TSAN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _srcs)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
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
#   With VELT_BENCH_COMPILE_ONLY (the test build) a benchmark is only compiled, without the
#   sanitizers and debug information, so that a change that breaks it is seen without linking
#   and instrumenting programs the tests never run.
function(velt_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(VELT_BENCH_COMPILE_ONLY)
    add_library(bench_${name} OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    get_target_property(_opts bench_${name} COMPILE_OPTIONS)
    list(FILTER _opts EXCLUDE REGEX "sanitize")
    set_target_properties(bench_${name} PROPERTIES COMPILE_OPTIONS "${_opts};-g0")
  else()
    add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  endif()
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests)
endfunction()

# velt_unity_skip(<files>...)
#   Compiles these sources of the folder's target on their own in the batched (unity) build: each
#   repeats a name that another source of the target also gives a helper of its own.
function(velt_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
