# The release packages (`make package`, presets package-*): for Linux a .deb
# and an archive with the static program, for Windows a zip, each named by
# the version of project().  Two install components hold the two layouts:
# "deb" as Debian places files under /usr, "portable" as one folder to
# unpack anywhere.  cmake/package_generators.cmake gives each CPack
# generator its component.

# Runs on any Linux of its architecture, so the .deb depends on nothing and
# the archive carries no library; the .deb and the archive hold the same
# program, the one CI checks.  Stripped, as Debian requires.
if(NOT WIN32)
  target_link_options(tervalen PRIVATE -static)
endif()
target_link_options(tervalen PRIVATE -s)

# Reproducible: two builds of one commit in different directories give the
# same bytes.  No path of this machine in the program, no time stamp in a
# Windows header, folders of one mode whatever the umask; cpack gives every
# file in the packages the time SOURCE_DATE_EPOCH (the last commit's, set
# by the Makefile).  tools/check-reproducible.sh holds all of it.
foreach(target tervalen tervalen_core)
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endforeach()
if(WIN32)
  target_link_options(tervalen PRIVATE -Wl,--no-insert-timestamp)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(package_system windows)
  set(package_machine x86_64)
elseif(TERVALEN_ARCHITECTURE STREQUAL "x86-64")
  set(package_system linux)
  set(package_machine x86_64)
  set(deb_architecture amd64)
elseif(TERVALEN_ARCHITECTURE STREQUAL "aarch64")
  set(package_system linux)
  set(package_machine aarch64)
  set(deb_architecture arm64)
else()
  message(FATAL_ERROR "no release package for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(portable_name ${PROJECT_NAME}-${PROJECT_VERSION}-${package_system}-${package_machine})

# ---- The portable folder: the program, its manual and the license.
install(TARGETS tervalen RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
if(WIN32)
  # Lines end in CR LF, for Notepad.
  configure_file(packaging/windows/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT portable
          EXCLUDE_FROM_ALL)
else()
  install(FILES README.md ${PROJECT_BINARY_DIR}/tervalen.1 ${PROJECT_BINARY_DIR}/tervalen-parallel.1
          DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/tervalen-parallel DESTINATION . COMPONENT portable
          EXCLUDE_FROM_ALL)
endif()

# ---- The Debian package: files where Debian policy puts them, the manual
# page and the changelog compressed with gzip -9n (no name, no time).
if(NOT WIN32)
  configure_file(packaging/debian/changelog.in debian/changelog @ONLY)
  configure_file(packaging/debian/copyright debian/copyright COPYONLY)
  set(compressed ${PROJECT_BINARY_DIR}/tervalen.1.gz ${PROJECT_BINARY_DIR}/tervalen-parallel.1.gz
                 ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  foreach(gz ${compressed})
    string(REGEX REPLACE "\\.gz$" "" plain ${gz})
    add_custom_command(OUTPUT ${gz} COMMAND gzip -9nkf ${plain} DEPENDS ${plain} VERBATIM)
  endforeach()
  add_custom_target(debian_files ALL DEPENDS ${compressed})

  install(TARGETS tervalen RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/tervalen-parallel DESTINATION bin COMPONENT deb
          EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/tervalen.1.gz ${PROJECT_BINARY_DIR}/tervalen-parallel.1.gz
          DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION share/doc/tervalen COMPONENT deb EXCLUDE_FROM_ALL)
  # The static program is on purpose (see above); lintian is told so.
  install(FILES packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME tervalen COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# ---- CPack
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the tervalen authors")
set(CPACK_PACKAGE_CONTACT "the tervalen authors <tervalen@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generators.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_FILE_NAME ${portable_name})  # also the folder inside
set(CPACK_ARCHIVE_PORTABLE_FILE_NAME ${portable_name})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_DEB_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_DEB_FILE_NAME ${PROJECT_NAME}_${PROJECT_VERSION}_${deb_architecture}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The first line of the description is the summary above.
set(CPACK_DEBIAN_DEB_DESCRIPTION "tervalen reads a text file of fixed-column numeric records and writes each
record, as one fixed-width line, to PREFIXPos.txt when its key field is zero
or above and to PREFIXNeg.txt when it is below zero, in the order of the
source.  The output is the same bytes on every platform, whatever the
locale, and a failure never leaves a partial file looking complete.
tervalen-parallel splits one source in parts over GNU parallel, on this
machine's cores or on other hosts through ssh, into the same bytes.")
# Statically linked: no shared library, so no Depends to compute.
# tervalen-parallel is bash, coreutils, perl and flock, which every Debian
# has, and runs GNU parallel and, for other hosts, ssh.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEB_PACKAGE_RECOMMENDS "parallel, openssh-client")

include(CPack)
