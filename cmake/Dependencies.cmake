# Every external library is a Debian package installed by scripts/setup;
# nothing is fetched at build time.
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)

if(MARROWIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MARROWIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
