# The packet reader under libFuzzer, built with Debian's clang in a small tree of its own (the main build's
# compiler is g++). ctest runs it for a fixed count on the seed corpus; without clang the test is skipped.
find_program(TZ_CLANGXX NAMES clang++ clang++-14)
set(fuzz_binary ${CMAKE_CURRENT_BINARY_DIR}/packet_reader_fuzzer)
if(TZ_CLANGXX)
  set(fuzz_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz_packet_reader.cpp ${CMAKE_CURRENT_SOURCE_DIR}/packet_reader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/message.cpp)
  add_custom_command(
    OUTPUT ${fuzz_binary}
    COMMAND ${TZ_CLANGXX} -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR}/src ${fuzz_sources} -o ${fuzz_binary}
    DEPENDS ${fuzz_sources} ${CMAKE_CURRENT_SOURCE_DIR}/packet_reader.hpp ${CMAKE_CURRENT_SOURCE_DIR}/message.hpp
            ${CMAKE_CURRENT_SOURCE_DIR}/wire_format.hpp
    COMMENT "Building the packet reader's fuzz target with clang"
    VERBATIM)
  add_custom_target(tezgaro_mdns_fuzz ALL DEPENDS ${fuzz_binary})
  # A copy of the seeds, so that what the run adds to its corpus never lands in the source tree.
  add_test(NAME mdns_fuzz_packet_reader
           COMMAND sh -c "rm -rf corpus && cp -r '${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus' corpus && exec '${fuzz_binary}' -runs=200000 -seed=1 -max_len=1500 corpus"
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
else()
  add_test(NAME mdns_fuzz_packet_reader COMMAND sh -c "echo 'clang++ not found: fuzz run skipped' >&2; exit 77")
endif()
set_tests_properties(mdns_fuzz_packet_reader PROPERTIES LABELS "mdns;fuzz" SKIP_RETURN_CODE 77 TIMEOUT 300)
