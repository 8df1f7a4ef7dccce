# ---- Unity builds ------------------------------------------------------------------------------------------
# A source file is mostly Asio, Boost and the component's headers (a test file GoogleTest too), parsed and
# instantiated again for every file; compiled a batch at a time they are parsed once per batch. Larger batches
# save more CPU but leave fewer jobs to run side by side and recompile more on an edit. Batched, g++ also
# inlines across the files of a batch: a Release tree, where scripts/bench measures, keeps the batches it was
# measured with.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(tz_library_batch 8)
else()
  set(tz_library_batch 16)
endif()
set(TZ_UNITY_BATCH ${tz_library_batch} CACHE STRING "Sources compiled together in one unity batch")
# Test code is compiled unoptimised, so parsing and instantiating its headers is most of each compile: four
# times the batch parses them a quarter as often.
set(TZ_UNITY_TEST_BATCH 32 CACHE STRING "Test sources compiled together in one unity batch")

function(tz_unity target batch)
  if(NOT TEZGARO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # g++ spares a file's own anonymous types from this warning, but not those of a file the batch includes.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# The time a test may run when it names no limit of its own.
set(TZ_TEST_TIMEOUT 600 CACHE STRING "Seconds a test may run when it sets no TIMEOUT")

# Sets `out` to the label of the folder being configured: its path under src/ (or under the tree's root),
# "primary_workers/cloud" for src/primary_workers/cloud.
function(tz_folder_label out)
  file(RELATIVE_PATH label ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^src/" "" label "${label}")
  if(label STREQUAL "")
    set(label tezgaro)
  endif()
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# tz_add_test(<name> [LABEL <label>] [TIMEOUT <seconds>] SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary per component; every test case carries the label (the folder's when none is given) and
# the time limit.
function(tz_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    tz_folder_label(T_LABEL)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${TZ_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tz_unity(${name} ${TZ_UNITY_TEST_BATCH})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# A test added with add_test that, by the end of its folder, has no label gets the folder's, and one without a
# time limit gets TZ_TEST_TIMEOUT: a test without a limit would hang the run, and one without a label is left
# out of every `ctest -L`. The folder sets its properties after add_test, hence the deferred look.
function(add_test)
  _add_test(${ARGV})
  set(test ${ARGV0})
  if(ARGV0 STREQUAL "NAME")
    set(test ${ARGV1})
  endif()
  # A deferred call reads its arguments' variables when it runs: the name goes in as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tz_fill_test_limits [==[${test}]==])")
endfunction()

function(tz_fill_test_limits test)
  get_test_property(${test} LABELS labels)
  if(NOT labels)
    tz_folder_label(label)
    set_tests_properties(${test} PROPERTIES LABELS ${label})
  endif()
  get_test_property(${test} TIMEOUT timeout)
  if(NOT timeout)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${TZ_TEST_TIMEOUT})
  endif()
endfunction()

# tz_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# Out of the default build, which is what scripts/test runs: scripts/bench builds the benchmarks by name in a
# release tree of its own, and `cmake --build build --target <name>` builds one here.
function(tz_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# ---- Test code ---------------------------------------------------------------------------------------------
# The optimisation of TEZGARO_TEST_OPTIMIZE, for `target`, in optimised builds only: a debug or sanitizer build
# keeps what it asked for. Given as a target option, it comes after the build type's flags and wins.
function(tz_test_code_options target)
  if(TEZGARO_TEST_OPTIMIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE ${TEZGARO_TEST_OPTIMIZE})
  endif()
endfunction()

# Sets `out` to the targets of the folders given whose type matches `types` (a regular expression).
function(tz_tree_targets out types)
  set(found "")
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "${types}")
        list(APPEND found ${target})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Marks `target` as test code that does not link GoogleTest: a tool or peer that tests run, or a library that
# only tests link. A library that a benchmark links stays unmarked, as a Release tree measures with it.
function(tz_test_tool target)
  set_property(TARGET ${target} PROPERTY TZ_TEST_TOOL ON)
endfunction()

# Sets `out` to TRUE when `target` is test code: it links GoogleTest (the test binaries and their support
# libraries) or is marked by tz_test_tool.
function(tz_is_test_code target out)
  get_target_property(tool ${target} TZ_TEST_TOOL)
  if(tool)
    set(${out} TRUE PARENT_SCOPE)
  else()
    tz_links_to(${target} GTest::gtest uses_gtest)
    set(${out} ${uses_gtest} PARENT_SCOPE)
  endif()
endfunction()

function(tz_test_code_tree)
  tz_tree_targets(targets "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" ${ARGN})
  foreach(target ${targets})
    tz_is_test_code(${target} test_code)
    if(test_code)
      tz_test_code_options(${target})
      continue()
    endif()
    # Unoptimised code inside a benchmark or the program would go unnoticed.
    tz_link_closure(${target} closure)
    foreach(lib ${closure})
      if(TARGET ${lib} AND NOT lib MATCHES "::")
        get_target_property(tool ${lib} TZ_TEST_TOOL)
        if(tool)
          message(FATAL_ERROR "${target} links ${lib}, which tz_test_tool marks as test code")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# In a Release tree (the one scripts/bench measures in) the storage layers stay a file at a time: batched, g++
# inlines their hot read paths differently, and the changes read measured 12% slower. A test tree batches them
# too: a file at a time they were a tenth of its build.
set(TZ_UNITY_KEEP_APART "")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TZ_UNITY_KEEP_APART tlvd dorvikdb_adapter_tlvd)
endif()

# The libraries of the tree (not test code) in unity batches too.
function(tz_unity_libraries)
  tz_tree_targets(targets "^STATIC_LIBRARY$" ${ARGN})
  foreach(target ${targets})
    tz_links_to(${target} GTest::gtest uses_gtest)
    if(NOT uses_gtest AND NOT target MATCHES "^tz_pch_" AND NOT target IN_LIST TZ_UNITY_KEEP_APART)
      tz_unity(${target} ${TZ_UNITY_BATCH})
    endif()
  endforeach()
endfunction()

# ---- Precompiled headers ----------------------------------------------------------------------------------
# Every target gets the standard set; targets that link the shared layer also get the Boost set it exposes, and
# test binaries GoogleTest. Each of these sets is compiled once, in a holder target of its own, and every target
# of the tree with the same set reuses it: compiled per target, the headers cost as much as the sources of a
# small test binary. Applied from the top level (tz_precompile_tree), so a component's CMakeLists.txt says
# nothing about it.
set(TZ_PCH_STANDARD
  <algorithm> <array> <cstddef> <cstdint> <expected> <functional> <map> <memory> <optional> <set> <string>
  <string_view> <tuple> <type_traits> <unordered_map> <utility> <variant> <vector>)
set(TZ_PCH_BOOST
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/use_awaitable.hpp> <boost/json/value.hpp> <fmt/format.h>)
set(TZ_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
# Test code is compiled unoptimised, so the Asio, Beast and JSON headers its sources and their peers include are a
# large share of each batch (a quarter of the document server's tests): precompiled with the Boost set for test
# binaries. Libraries, optimised, spend their time in code generation and keep the smaller set.
set(TZ_PCH_BOOST_TEST
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/bind_cancellation_slot.hpp>
  <boost/asio/bind_executor.hpp> <boost/asio/cancellation_signal.hpp> <boost/asio/connect.hpp>
  <boost/asio/consign.hpp> <boost/asio/detached.hpp> <boost/asio/executor_work_guard.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/read.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_future.hpp> <boost/asio/write.hpp> <boost/beast/core/flat_buffer.hpp>
  <boost/beast/http/read.hpp> <boost/beast/http/string_body.hpp> <boost/beast/http/write.hpp>
  <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/parse.hpp> <boost/json/serialize.hpp>
  <boost/json/string.hpp>)

# Sets `out` to every target `target` links, directly or through the libraries it links (mode ALL), or only to
# the libraries whose usage requirements it passes on to what links it (mode INTERFACE): those of its interface,
# and theirs, without what it links privately ($<LINK_ONLY:...>). Each answer is kept in a global property: the
# main program's libraries share many paths to the same library, and a walk that forgot what it had seen would
# take time exponential in them.
function(tz_link_walk target mode out)
  set(memo "TZ_LINK_${mode}_${target}")
  get_property(known GLOBAL PROPERTY ${memo} SET)
  if(known)
    get_property(closure GLOBAL PROPERTY ${memo})
    set(${out} ${closure} PARENT_SCOPE)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(mode STREQUAL "ALL" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND libs ${interface})
  endif()
  set(closure "")
  foreach(lib ${libs})
    if(lib MATCHES "^\\$<LINK_ONLY:(.*)>$")
      if(mode STREQUAL "INTERFACE")
        continue()
      endif()
      set(lib ${CMAKE_MATCH_1})
    endif()
    list(APPEND closure ${lib})
    if(TARGET ${lib} AND NOT lib MATCHES "::")
      tz_link_walk(${lib} ${mode} nested)
      list(APPEND closure ${nested})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY ${memo} ${closure})
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

function(tz_link_closure target out)
  tz_link_walk(${target} ALL closure)
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# Sets `out` to TRUE when `target` links `wanted`, directly or through the libraries it links.
function(tz_links_to target wanted out)
  tz_link_closure(${target} closure)
  if(wanted IN_LIST closure)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Records the pkg-config libraries of `dir` that bring compile options, and those options: seen from the top
# level, the imported target of a folder's pkg_check_modules is out of scope, but the variables it set in that
# folder are not.
function(tz_note_pkg_options dir)
  get_property(imported DIRECTORY ${dir} PROPERTY IMPORTED_TARGETS)
  foreach(lib ${imported})
    if(lib MATCHES "^PkgConfig::(.+)$")
      get_directory_property(options DIRECTORY ${dir} DEFINITION ${CMAKE_MATCH_1}_CFLAGS_OTHER)
      if(options)
        set_property(GLOBAL APPEND PROPERTY TZ_LIBS_WITH_OPTIONS ${lib})
        set_property(GLOBAL PROPERTY TZ_PKG_OPTIONS_${CMAKE_MATCH_1} ${options})
      endif()
    endif()
  endforeach()
endfunction()

# Sets `out` to the compile options that the libraries `target` compiles with bring and the holders do not have
# (a system library's -pthread, which defines _REENTRANT: a header precompiled without it is refused), sorted; to
# UNKNOWN when one of the tree's own libraries brings options.
function(tz_links_compile_options target out)
  get_target_property(direct ${target} LINK_LIBRARIES)
  set(closure "")
  if(direct)
    foreach(lib ${direct})
      list(APPEND closure ${lib})
      if(TARGET ${lib} AND NOT lib MATCHES "::")
        tz_link_walk(${lib} INTERFACE nested)
        list(APPEND closure ${nested})
      endif()
    endforeach()
  endif()
  get_property(with_options GLOBAL PROPERTY TZ_LIBS_WITH_OPTIONS)
  set(found "")
  foreach(lib ${closure})
    if(lib IN_LIST with_options)
      string(REGEX REPLACE "^PkgConfig::" "" name ${lib})
      get_property(options GLOBAL PROPERTY TZ_PKG_OPTIONS_${name})
      list(APPEND found ${options})
    elseif(TARGET ${lib} AND NOT lib MATCHES "^(GTest|Threads|Boost|fmt)::")
      get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
      if(options)
        set(${out} UNKNOWN PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The headers of the set `name`: std, boost, std_test, boost_test, or std_tool and boost_tool (the first two,
# for test code that does not link GoogleTest).
function(tz_pch_headers name out)
  set(headers ${TZ_PCH_STANDARD})
  if(name MATCHES "boost")
    list(APPEND headers ${TZ_PCH_BOOST})
  endif()
  if(name MATCHES "test")
    list(APPEND headers ${TZ_PCH_TEST})
  endif()
  if(name MATCHES "boost_test")
    list(APPEND headers ${TZ_PCH_BOOST_TEST})
  endif()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# The holder of one header set: a library of one empty source whose only product is the precompiled header.
# It is compiled with the definitions the set's users have (the shared layer's, Boost's, GoogleTest's), taken
# without linking the shared layer, which itself reuses the Boost set, and with the options its users' libraries
# bring (tz_links_compile_options): a holder for each set of them.
function(tz_pch_holder name options out)
  set(holder tz_pch_${name})
  if(options)
    string(MAKE_C_IDENTIFIER "${options}" suffix)
    string(APPEND holder ${suffix})
  endif()
  set(${out} ${holder} PARENT_SCOPE)
  if(TARGET ${holder})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/${holder}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header that other targets reuse.\n")
  add_library(${holder} STATIC ${source})
  if(name MATCHES "boost")
    target_link_libraries(${holder} PRIVATE Boost::json Boost::url fmt::fmt Threads::Threads)
    target_compile_definitions(${holder} PRIVATE $<TARGET_PROPERTY:common,INTERFACE_COMPILE_DEFINITIONS>)
  endif()
  if(name MATCHES "test")
    target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
  endif()
  if(name MATCHES "test|tool")
    # Compiled as the test code that reuses it.
    tz_test_code_options(${holder})
  endif()
  target_compile_options(${holder} PRIVATE ${options})
  tz_pch_headers(${name} headers)
  target_precompile_headers(${holder} PRIVATE ${headers})
endfunction()

function(tz_precompile_tree)
  foreach(dir ${ARGN})
    tz_note_pkg_options(${dir})
  endforeach()
  # A shared library's position-independent code could not use a header compiled for the others.
  tz_tree_targets(targets "^(EXECUTABLE|STATIC_LIBRARY)$" ${ARGN})
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(tool ${target} TZ_TEST_TOOL)
    if(tool)
      # A test tool is compiled as test code; one with options of its own beyond that (a sanitizer) could use
      # no holder's header.
      get_target_property(own ${target} COMPILE_OPTIONS)
      get_directory_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
      if(own)
        list(FILTER own EXCLUDE REGEX "^-Wno-")
        foreach(option ${common_options} ${TEZGARO_TEST_OPTIMIZE})
          list(REMOVE_ITEM own ${option})
        endforeach()
      endif()
      if(own)
        continue()
      endif()
    endif()
    set(set_name std)
    tz_links_to(${target} common uses_common)
    if(uses_common OR target STREQUAL "common")
      set(set_name boost)
    endif()
    tz_links_to(${target} GTest::gtest uses_gtest)
    if(uses_gtest)
      string(APPEND set_name _test)
    elseif(tool)
      string(APPEND set_name _tool)
    endif()
    tz_links_compile_options(${target} options)
    list(LENGTH sources source_count)
    if(options STREQUAL "UNKNOWN" AND source_count LESS 4)
      # Its own header costs about as much as a large source file: it pays off only over several sources.
      continue()
    elseif(options STREQUAL "UNKNOWN")
      tz_pch_headers(${set_name} headers)
      target_precompile_headers(${target} PRIVATE ${headers})
    else()
      tz_pch_holder(${set_name} "${options}" holder)
      target_precompile_headers(${target} REUSE_FROM ${holder})
    endif()
  endforeach()
endfunction()
