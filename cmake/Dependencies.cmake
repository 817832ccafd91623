# Every external library is a Debian package installed by scripts/setup;
# nothing is fetched at build time.
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)

find_package(nlohmann_json 3.11 REQUIRED)

find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
find_library(RANDOMX_LIBRARY randomx REQUIRED)

if(MARROWIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MARROWIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
