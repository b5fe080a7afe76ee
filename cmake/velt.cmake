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
    velt_batches(velt_${name})
  else()
    add_library(velt_${name} INTERFACE)
    target_include_directories(velt_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(velt_${name} INTERFACE ${P_LIBS} fmt::fmt Threads::Threads)
  endif()
endfunction()

# velt_test(<name> [LIBS <targets>...] [TSAN <files>...])
#   Builds tests/<folder>/*.cpp into the test program <name>_tests, registered with CTest.
#   Tests find their data files (tests/data) and the built program through tests/paths.h, and
#   run with a home folder of their own (tests/test_home.cpp).
#   The ThreadSanitizer build (VELT_TSAN) compiles only the TSAN files when they are
#   named: those holding the tests scripts/test-tsan.sh runs.
function(velt_test name)
  cmake_parse_arguments(T "" "" "LIBS;TSAN" ${ARGN})
  if(VELT_TSAN AND T_TSAN)
    list(TRANSFORM T_TSAN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _srcs)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name}_tests ${_srcs})
  # A home folder of its own (compiled once, outside the batches).
  target_sources(${name}_tests PRIVATE $<TARGET_OBJECTS:velt_test_home>)
  target_link_libraries(${name}_tests PRIVATE ${T_LIBS} fmt::fmt Threads::Threads GTest::gtest GTest::gmock GTest::gtest_main)
  # bench/ for the generated logs of log_generator.h
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name}_tests PRIVATE velt_test_paths)
  velt_batches(${name}_tests)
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
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark velt_test_paths)
  velt_batches(bench_${name})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests)
endfunction()

# velt_batches(<target>)
#   With VELT_UNITY, compiles the target's sources in batches of eight, one translation unit per
#   batch, once the folder's CMakeLists.txt has added all of them. A batch includes its sources by
#   their path from the repository's root (CMake's own unity build names them by absolute path), so
#   a clone in another folder compiles the same text and ccache gives back what an earlier clone
#   compiled.
function(velt_batches target)
  if(VELT_UNITY)
    # A deferred call reads its arguments when it runs: the target's name is put in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _velt_write_batches [[${target}]])")
  endif()
endfunction()

function(_velt_write_batches target)
  get_target_property(_all ${target} SOURCES)
  set(_srcs "")
  foreach(src IN LISTS _all)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(_skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(_generated "${src}" GENERATED)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE _abs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${_abs}" NORMALIZE _inside)
    if(NOT _skip AND NOT _generated AND _inside)
      list(APPEND _srcs "${_abs}")
    endif()
  endforeach()
  list(LENGTH _srcs _count)
  if(_count LESS 2)
    return()
  endif()
  set(_batches "")
  set(_text "")
  set(_in 0)
  list(APPEND _srcs "")  # an empty entry closes the last batch
  foreach(src IN LISTS _srcs)
    if(src)
      file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${src}")
      string(APPEND _text "#include \"${_rel}\"\n")
      set_source_files_properties("${src}" PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR _in "${_in} + 1")
    endif()
    if(_in EQUAL 8 OR (NOT src AND _in GREATER 0))
      list(LENGTH _batches _n)
      set(_file "${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${_n}.cpp")
      # Written only when its text changes, so a new configure does not recompile it.
      file(CONFIGURE OUTPUT "${_file}" CONTENT "${_text}" @ONLY)
      list(APPEND _batches "${_file}")
      set(_text "")
      set(_in 0)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${_batches})
  set_source_files_properties(${_batches} PROPERTIES INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}")
endfunction()

# velt_unity_skip(<files>...)
#   Compiles these sources of the folder's target on their own in the batched build: each
#   repeats a name that another source of the target also gives a helper of its own.
function(velt_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
