# The storage subcommands of the dorvikdb command (migrate, info, verify) as a library the program links,
# with their test. Included by the program's CMakeLists; the guard lets another place include it first.
include_guard(GLOBAL)

set(DORVIKDB_TOOL_STORAGE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/migrate.cpp ${CMAKE_CURRENT_LIST_DIR}/info.cpp ${CMAKE_CURRENT_LIST_DIR}/verify.cpp)
add_library(dorvikdb_tool_storage STATIC ${DORVIKDB_TOOL_STORAGE_SOURCES})
target_include_directories(dorvikdb_tool_storage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dorvikdb_tool_storage PUBLIC dorvikdb_adapter_tlvd tlvd common fmt::fmt)

# Runs the built program when it exists (DORVIKDB_TOOL), else the subcommand functions themselves.
tz_add_test(dorvikdb_tool_storage_tests LABEL upgrade
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_storage_commands.cpp
  LIBS dorvikdb_tool_storage dorvikdb_adapter_tlvd_upgrade_testing)
if(TARGET dorvikdb_tool)
  target_compile_definitions(dorvikdb_tool_storage_tests PRIVATE DORVIKDB_TOOL="$<TARGET_FILE:dorvikdb_tool>")
  add_dependencies(dorvikdb_tool_storage_tests dorvikdb_tool)
endif()
