# Read by CTest after the tests it lists from each GoogleTest program
# (tests/CMakeLists.txt): what single tests hold while they run, so that
# CTest, running tests in parallel, never runs two holders of one thing at
# once.  A test named here that its program does not list (renamed?) stops
# CTest.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

# tervalen_lock(RESOURCE PROGRAM TEST...): the TESTs of
# tervalen_PROGRAM_tests hold RESOURCE.
function(tervalen_lock resource program)
  foreach(test IN LISTS ARGN)
    if(NOT test IN_LIST tervalen_${program}_tests_TESTS)
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: tervalen_${program}_tests lists no test "
                          "${test} to hold ${resource}")
    endif()
  endforeach()
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK ${resource})
endfunction()

# The tool run as "nobody", one of them with that user's process count
# limited (RLIMIT_NPROC counts every process of the user).
tervalen_lock(user_nobody cli Cli.OutputInADirectoryNotWritable)
tervalen_lock(user_nobody fault OutputFault.ThreadsThatCannotBeStartedAreNoFailure)

cmake_policy(POP)
