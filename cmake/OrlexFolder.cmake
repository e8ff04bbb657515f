# A GoogleTest program: linked with gtest_main, told where the test data is, its tests
# discovered for CTest, each with the LABELS given. Every test program finds its files
# one way: under ORLEX_TEST_DATA, the folder tests/data.
# SPDX-License-Identifier: MIT
function(orlex_test_program target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ORLEX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  set(properties)
  if(ARG_LABELS)
    set(properties PROPERTIES LABELS ${ARG_LABELS})
  endif()
  # A parameterised test is named by its name generator alone, not also by its value.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${properties})
endfunction()

# One folder, one library: its *.cpp (but tests and main.cpp) form `lib`, its *_test.cpp
# one gtest executable `lib`_tests linked against it. Every include is spelled from the
# project root, the one include root. THREADS: the folder's tests start worker threads,
# so they carry the CTest label `threads` that the ThreadSanitizer step runs.
function(orlex_folder_library lib)
  cmake_parse_arguments(ARG "THREADS" "" "LINK;TEST_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC ${ARG_LINK})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${ARG_LINK})
  endif()
  if(BUILD_TESTING)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${lib}_tests ${tests})
      target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_LINK})
      set(labels)
      if(ARG_THREADS)
        set(labels LABELS threads)
      endif()
      orlex_test_program(${lib}_tests ${labels})
    endif()
  endif()
endfunction()

# Per-sample loops (stereo, planes, zigzag) are written to vectorise; plain -O2 in GCC
# vectorises only loops whose trip count is known to fit the vector width, so these
# files get the cheap cost model, which adds a scalar tail. Integer work only: the
# coded bytes are the same.
function(orlex_vectorise_loops)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -fvect-cost-model=cheap)
  endif()
endfunction()
