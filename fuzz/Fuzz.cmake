# The libFuzzer build: a clang tree that holds only the fuzz targets and the
# library they link. scripts/fuzz.sh builds it and runs each target for a
# bounded time over its corpus.
file(GLOB QUORVEL_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*Fuzzer.cpp)
foreach(source ${QUORVEL_FUZZERS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE quorvel)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()
