# The Windows program's version resource, which its Properties dialog shows:
# the version and description of project(), compiled by the MinGW-w64
# windres through CMake's RC language.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tervalen.rc.in
               ${PROJECT_BINARY_DIR}/tervalen.rc @ONLY)
target_sources(tervalen PRIVATE ${PROJECT_BINARY_DIR}/tervalen.rc)
