# Test and benchmark conventions shared by every library of the project.
#
# Every tests/*_test.cpp of a library becomes its own GoogleTest program named after the file,
# linked with the library and its test-support code; every bench/*_bench.cpp becomes a Google
# Benchmark program. New files are picked up at the next build without touching CMake.

set(QM_BENCH_TARGETS "" CACHE INTERNAL "")

# `PORT_CHECK` names the tests (file names without .cpp) whose cases also get the label
# `port-check`: the short set a port build runs (`make test-ports`), where running every test
# costs too much (the ARM build's tests run under qemu).
function(qm_add_tests lib dir)
  cmake_parse_arguments(ARG "" "" "LIBS;PORT_CHECK" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${lib}-${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QM_DATA_DIR="${PROJECT_SOURCE_DIR}/data/reference"
      QM_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(properties ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(name IN_LIST ARG_PORT_CHECK)
      list(APPEND properties LABELS port-check)
      # The target that builds only these programs: the ARM build runs nothing else.
      if(NOT TARGET port-check-tests)
        add_custom_target(port-check-tests)
      endif()
      add_dependencies(port-check-tests ${target})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endforeach()
  foreach(name ${ARG_PORT_CHECK})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${name}.cpp)
      message(FATAL_ERROR "PORT_CHECK names ${name}, which is not a test of ${lib}")
    endif()
  endforeach()
endfunction()

function(qm_add_benches lib dir)
  if(NOT QM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
  set(targets ${QM_BENCH_TARGETS})
  foreach(src ${bench_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${lib}-${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_LIBS} benchmark::benchmark)
    target_compile_definitions(${target} PRIVATE
      QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QM_DATA_DIR="${PROJECT_SOURCE_DIR}/data/reference"
      QM_BINARY_DIR="${PROJECT_BINARY_DIR}")
    list(APPEND targets ${target})
  endforeach()
  set(QM_BENCH_TARGETS ${targets} CACHE INTERNAL "")
endfunction()
