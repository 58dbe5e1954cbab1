# corvelle_layer(NAME DIR DEPS...): a static library made of every .cpp in DIR
# (not recursive), which may include the tree's root and link DEPS.
function(corvelle_layer name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# corvelle_tests(NAME DIR DEPS...): one test program made of every .cpp in DIR
# but the shared servers' sources (CORVELLE_TEST_HELPER_SOURCES, compiled once
# in their own libraries), with the shared test main (corvelle_test_main);
# each test case becomes one CTest test.
function(corvelle_tests name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(_sources AND CORVELLE_TEST_HELPER_SOURCES)
    list(REMOVE_ITEM _sources ${CORVELLE_TEST_HELPER_SOURCES})
  endif()
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE corvelle_test_main ${ARGN} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
