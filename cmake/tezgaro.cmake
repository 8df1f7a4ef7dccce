# ---- Unity builds ------------------------------------------------------------------------------------------
# A test file is mostly GoogleTest, Asio and the component's headers, parsed again for every file; compiled a
# batch at a time they are parsed once per batch. Larger batches save more CPU but leave fewer jobs to run side
# by side and recompile more on an edit.
set(TZ_UNITY_TEST_BATCH 8 CACHE STRING "Test sources compiled together in one unity batch")

function(tz_unity target batch)
  if(NOT TEZGARO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # g++ spares a file's own anonymous types from this warning, but not those of a file the batch includes.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# tz_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary per component; every test case carries the component label.
function(tz_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tz_unity(${name} ${TZ_UNITY_TEST_BATCH})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# tz_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(tz_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# ---- Precompiled headers ----------------------------------------------------------------------------------
# Every target of four sources or more gets the standard set; targets that link the shared layer also get the Boost set it exposes,
# and test binaries GoogleTest. Applied from the top level to every target of the tree (tz_precompile_tree),
# so a component's CMakeLists.txt says nothing about it.
set(TZ_PCH_STANDARD
  <algorithm> <array> <cstddef> <cstdint> <expected> <functional> <map> <memory> <optional> <set> <string>
  <string_view> <tuple> <type_traits> <unordered_map> <utility> <variant> <vector>)
set(TZ_PCH_BOOST
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/use_awaitable.hpp> <boost/json/value.hpp> <fmt/format.h>)
set(TZ_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(TZ_PCH_MIN_SOURCES 4)

# Sets `out` to TRUE when `target` links `wanted`, directly or through the libraries it links. Each answer is
# kept in a global property: the main program's libraries share many paths to the same library, and a walk that
# forgot what it had seen would take time exponential in them.
function(tz_links_to target wanted out)
  set(memo "TZ_LINKS_TO_${target}_${wanted}")
  get_property(known GLOBAL PROPERTY ${memo} SET)
  if(known)
    get_property(found GLOBAL PROPERTY ${memo})
    set(${out} ${found} PARENT_SCOPE)
    return()
  endif()
  set(found FALSE)
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND libs ${interface})
  endif()
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib STREQUAL wanted)
      set(found TRUE)
    elseif(TARGET ${lib} AND NOT lib MATCHES "::")
      tz_links_to(${lib} ${wanted} nested)
      if(nested)
        set(found TRUE)
      endif()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ${memo} ${found})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tz_precompile_tree)
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$")
        continue()
      endif()
      # The header costs about as much as a large source file: it pays off only over several sources.
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      list(LENGTH sources source_count)
      if(source_count LESS TZ_PCH_MIN_SOURCES)
        continue()
      endif()
      set(headers ${TZ_PCH_STANDARD})
      tz_links_to(${target} common uses_common)
      if(uses_common OR target STREQUAL "common")
        list(APPEND headers ${TZ_PCH_BOOST})
      endif()
      tz_links_to(${target} GTest::gtest uses_gtest)
      if(uses_gtest)
        list(APPEND headers ${TZ_PCH_TEST})
      endif()
      target_precompile_headers(${target} PRIVATE ${headers})
    endforeach()
  endforeach()
endfunction()
