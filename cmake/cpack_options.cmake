# Read by cpack for each generator it runs.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_QUORVIN_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QUORVIN_SOURCE_DATE_EPOCH})
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)  # a program must be executable to count
  find_program(QUORVIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  cmake_policy(POP)
  if(NOT QUORVIN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR
      "cpack -G DEB needs dpkg-shlibdeps (Debian package dpkg-dev) to find "
      "the package's library dependencies")
  endif()
endif()
