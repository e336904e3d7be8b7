# Run by CPack after it has built the Debian package (CPACK_POST_BUILD_SCRIPTS): adds the
# control field Built-Using, which CPack cannot write, and puts the package together again
# with dpkg-deb, whose archive is the same for the same files: names in order, owner root,
# every time set to SOURCE_DATE_EPOCH (the last commit's, from the configuration), and
# modes set here rather than left to the builder's umask: folders and programs 0755, other
# files 0644, as dh_fixperms leaves them.
if(CPACK_VELKARO_BUILT_USING STREQUAL "")
  message(FATAL_ERROR "The package needs Built-Using: the source packages of the libraries VelkaroHook "
                      "links statically were not found (a build with sanitizers, or not on Debian).")
endif()
if(NOT CPACK_VELKARO_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VELKARO_SOURCE_DATE_EPOCH})
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(READ "${tree}/DEBIAN/control" control)
  if(control MATCHES "\nBuilt-Using:")
    message(FATAL_ERROR "${package} has a Built-Using field already")
  endif()
  string(REGEX REPLACE "\n(Depends: [^\n]*\n)" "\n\\1Built-Using: ${CPACK_VELKARO_BUILT_USING}\n" finished
                       "${control}")
  if(finished STREQUAL control)
    message(FATAL_ERROR "${package} has no Depends field to put Built-Using after")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${finished}")
  # X: execute for folders and for files someone may execute already.
  execute_process(COMMAND chmod -R u=rwX,go=rX "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  # dpkg-deb only clamps times later than SOURCE_DATE_EPOCH: files written when the build
  # folder was configured keep that time, which another build of the same commit does not
  # share. Every file and folder gets the epoch itself.
  if(NOT CPACK_VELKARO_SOURCE_DATE_EPOCH STREQUAL "")
    execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@${CPACK_VELKARO_SOURCE_DATE_EPOCH} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
