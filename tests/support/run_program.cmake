# The helper that runs a program and keeps its output, for the tests and the
# benchmarks alike; either may be built without the other, so both include this.
if(NOT TARGET run_program)
  add_library(run_program STATIC ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp)
  dorv_folder_includes(run_program tests)
endif()
