# The libFuzzer target for lookupd's request parser, built by clang++ outside the
# default build:  cmake -DORVIK_FUZZ=ON ... && cmake --build B --target fuzz_lookupd_request
find_program(ORVIK_CLANGXX clang++)
if(NOT ORVIK_CLANGXX)
  message(STATUS "clang++ not found: no fuzz_lookupd_request")
  return()
endif()
set(LOOKUPD_FUZZ_BINARY ${CMAKE_BINARY_DIR}/bin/fuzz_lookupd_request)
set(LOOKUPD_FUZZ_SOURCES
    ${CMAKE_SOURCE_DIR}/tests/lookupd/fuzz_lookupd_request.cc
    ${CMAKE_SOURCE_DIR}/lookupd/request.cc
    ${CMAKE_SOURCE_DIR}/lookupd/resolve.cc)
add_custom_command(
  OUTPUT ${LOOKUPD_FUZZ_BINARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
  COMMAND ${ORVIK_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
          -fsanitize=fuzzer,address,undefined -I${CMAKE_SOURCE_DIR}/lookupd
          ${LOOKUPD_FUZZ_SOURCES} -o ${LOOKUPD_FUZZ_BINARY}
  DEPENDS ${LOOKUPD_FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/lookupd/request.h
          ${CMAKE_SOURCE_DIR}/lookupd/resolve.h
  COMMENT "Building fuzz_lookupd_request with clang++"
  VERBATIM)
add_custom_target(fuzz_lookupd_request DEPENDS ${LOOKUPD_FUZZ_BINARY})
