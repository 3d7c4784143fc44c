# Read by CTest after the tests it lists from each GoogleTest program
# (tests/CMakeLists.txt): what single tests hold while they run, so that
# CTest, running tests in parallel, never runs two holders of one thing at
# once.  A test renamed or gone stops CTest here.

# The tool run as "nobody", one of them with that user's process count
# limited (RLIMIT_NPROC counts every process of the user).
set_tests_properties(Cli.OutputInADirectoryNotWritable
  OutputFault.ThreadsThatCannotBeStartedAreNoFailure PROPERTIES RESOURCE_LOCK user_nobody)
