# Third-party libraries. Natively they come from Debian's -dev packages; for
# Windows they come from the MinGW packages or from the dependency folder that
# scripts/setup fills by cross-compiling Debian's source packages.

find_package(Threads REQUIRED)

# nlohmann-json is header-only; for the cross build expose only its own folder,
# never the host's /usr/include.
add_library(nlohmann_json INTERFACE)
if(WIN32)
  set(_nl "${CMAKE_BINARY_DIR}/sysdeps/include")
  file(MAKE_DIRECTORY "${_nl}")
  if(NOT EXISTS "${_nl}/nlohmann")
    file(CREATE_LINK /usr/include/nlohmann "${_nl}/nlohmann" SYMBOLIC)
  endif()
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${_nl}")
endif()

add_library(brotli_dec INTERFACE)
if(WIN32)
  target_include_directories(brotli_dec SYSTEM INTERFACE "${BREVIX_DEPS}/include")
  target_link_libraries(brotli_dec INTERFACE "${BREVIX_DEPS}/lib/libbrotlidec-static.a"
                                             "${BREVIX_DEPS}/lib/libbrotlicommon-static.a")
else()
  target_link_libraries(brotli_dec INTERFACE brotlidec brotlicommon)
endif()

add_library(sodium_lib INTERFACE)
if(WIN32)
  target_include_directories(sodium_lib SYSTEM INTERFACE "${BREVIX_DEPS}/include")
  target_compile_definitions(sodium_lib INTERFACE SODIUM_STATIC)
  target_link_libraries(sodium_lib INTERFACE "${BREVIX_DEPS}/lib/libsodium.a")
else()
  target_link_libraries(sodium_lib INTERFACE sodium)
endif()

# ZIP reading for the updater's packages: minizip over zlib.
add_library(minizip INTERFACE)
if(WIN32)
  target_include_directories(minizip SYSTEM INTERFACE "${BREVIX_DEPS}/include")
  target_link_libraries(minizip INTERFACE "${BREVIX_DEPS}/lib/libminizip.a" z)
else()
  # The target shares its name with the library, so the library goes by its flag.
  target_link_libraries(minizip INTERFACE -lminizip z)
endif()

add_library(idn INTERFACE)
if(WIN32)
  target_link_libraries(idn INTERFACE normaliz)
else()
  target_link_libraries(idn INTERFACE idn2)
endif()

if(BREVIX_TESTS OR BREVIX_BENCH)
  # GoogleTest from Debian's sources, compiled with this build's flags, so
  # the same framework serves the native and the MinGW build.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
