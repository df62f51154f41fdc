# jupiter_add_program(NAME <executable> [LIBRARY <library>] SOURCES <files>...
#                     LIBRARIES <targets>...):
# one program, built from the directory that calls it: the program function
# as a static library, <library> (jupiter_<NAME> unless given), from SOURCES
# with its public headers in include/ and linking LIBRARIES, which the tests
# run in-process; and the executable <NAME> from src/main.cpp, which runs it
# on the process's terminal. The top-level list JUPITER_PROGRAMS installs,
# hardens and packages the executable.
function(jupiter_add_program)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;LIBRARY" "SOURCES;LIBRARIES")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "jupiter_add_program needs NAME and SOURCES")
  endif()
  if(NOT arg_LIBRARY)
    set(arg_LIBRARY jupiter_${arg_NAME})
  endif()
  add_library(${arg_LIBRARY} ${arg_SOURCES})
  target_include_directories(${arg_LIBRARY} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${arg_LIBRARY} PUBLIC ${arg_LIBRARIES} PRIVATE jupiter_warnings)

  add_executable(${arg_NAME} src/main.cpp)
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARY} jupiter_warnings)
endfunction()
