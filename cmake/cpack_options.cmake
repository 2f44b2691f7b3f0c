# Read by cpack for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(QUORVIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT QUORVIN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR
      "cpack -G DEB needs dpkg-shlibdeps (Debian package dpkg-dev) to find "
      "the package's library dependencies")
  endif()
endif()
