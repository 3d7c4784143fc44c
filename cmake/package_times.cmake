# Run by cpack after it has installed the files to pack and before it packs
# them (CPACK_PRE_BUILD_SCRIPTS): every staged file and folder gets the time
# SOURCE_DATE_EPOCH and the mode its kind has, so that the packages do not
# depend on when or under which umask they were built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the packages would carry this build's times")
endif()
execute_process(
  COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -type d -exec chmod 0755 {} +
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
  COMMAND_ERROR_IS_FATAL ANY)
