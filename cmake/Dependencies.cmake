# Every external library is a Debian package installed by scripts/setup;
# nothing is fetched at build time.
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)

# Signature checks; 0.2.0 is Debian 12's version, whose API the code keeps to.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1>=0.2.0)

# The encrypted channel of the peer tunnels (X25519, XChaCha20-Poly1305).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)

find_package(nlohmann_json 3.11 REQUIRED)

# Berkeley DB 5.3's C++ interface has no pkg-config or CMake files.
find_path(BDB_INCLUDE_DIR db_cxx.h REQUIRED)
find_library(BDB_CXX_LIBRARY NAMES db_cxx-5.3 db_cxx REQUIRED)

find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
find_library(RANDOMX_LIBRARY randomx REQUIRED)

if(MARROWIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MARROWIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
