# corvelle_layer(NAME DIR DEPS...): a static library made of every .cpp in DIR
# (not recursive), which may include the tree's root and link DEPS.
function(corvelle_layer name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  corvelle_pch(${name})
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
  corvelle_pch(${name} GTEST)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# Precompiled headers: the standard headers for every library and test
# program, with Google Test's for the test programs and the Qt Widgets ones
# for the window libraries and their tests (parsing them is about 20-30 % of
# a sanitizer compile of a source; one header per target is compiled once).
# Off with -DCORVELLE_PCH=OFF, e.g. to check that each source includes what
# it uses.
set(CORVELLE_PCH_STD <algorithm> <chrono> <functional> <map> <memory> <string> <thread> <vector>)
set(CORVELLE_PCH_QT <QAction> <QApplication> <QDir> <QGridLayout> <QHBoxLayout> <QMenu> <QShowEvent> <QTimer>
                    <QTreeWidget> <QVBoxLayout> <QWidget>)

# corvelle_pch(TARGET [GTEST] [QT]): TARGET's precompiled header of the
# standard headers, with Google Test's and (QT) the Qt ones.
function(corvelle_pch target)
  if(NOT CORVELLE_PCH)
    return()
  endif()
  cmake_parse_arguments(_pch "GTEST;QT" "" "" ${ARGN})
  set(_headers ${CORVELLE_PCH_STD})
  if(_pch_GTEST)
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  if(_pch_QT)
    list(APPEND _headers ${CORVELLE_PCH_QT})
    if(_pch_GTEST)
      list(APPEND _headers <QTest>)
    endif()
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# corvelle_pch_headers(TARGET HEADER...): project headers (paths from the
# tree's root) added to TARGET's precompiled header. For the few headers that
# most of a target's sources include and that take a second or more each to
# parse (the profile run class and the main window's headers above it).
function(corvelle_pch_headers target)
  if(NOT CORVELLE_PCH OR NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # A header precompiled from one tree names that tree's files, and a
  # compiler cache that takes paths below its base folder as relative would
  # hand it to another tree's build, whose own copies of those headers then
  # count as other files (every class "redefined"). The tree's folder in the
  # target's command lines keeps the cached results of different trees apart.
  target_compile_definitions(${target} PRIVATE "CORVELLE_PCH_TREE=\"${PROJECT_SOURCE_DIR}\"")
endfunction()
