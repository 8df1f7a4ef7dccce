# The app scheme's handler serving a 1.5 MB Brotli-stored file beside BrotliDecoderDecompress of the same bytes,
# in the same run.
tz_add_bench(bench_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp LIBS tezgaro_app PkgConfig::BROTLI)
