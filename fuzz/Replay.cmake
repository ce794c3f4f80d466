# Every fuzz target also links a small replay main in this (g++) tree, so that
# its committed corpus runs as an ordinary test under the sanitizers. The main
# is compiled once for all of them.
add_library(quorvel-fuzz-replay-main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
target_compile_options(quorvel-fuzz-replay-main PRIVATE ${QUORVEL_WARNINGS})

file(GLOB QUORVEL_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*Fuzzer.cpp)
foreach(source ${QUORVEL_FUZZERS})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "Fuzzer$" "" corpus ${name})
  add_executable(${name}Replay ${source})
  target_compile_options(${name}Replay PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name}Replay PRIVATE quorvel quorvel-fuzz-replay-main)
  add_test(NAME FuzzReplay.${corpus}
    COMMAND ${name}Replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus})
endforeach()
