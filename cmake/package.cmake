# The Debian package: `cpack -G DEB` in a build tree packages what
# `cmake --install` installs, stripped, under /usr.
set(CPACK_PACKAGE_NAME quorvin)
set(CPACK_PACKAGE_VENDOR "the Quorvin authors")
set(CPACK_PACKAGE_CONTACT "${QUORVIN_MAINTAINER}")
# Debian wants the synopsis without a leading article.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "talking persona for the text console")
set(CPACK_PACKAGE_DESCRIPTION
    "You chat with a persona one typed line at a time in a full-screen 80x25\n"
    "colour console. It answers every line, learns rules from lines that begin\n"
    "with #, remembers what it did not understand and recalls it later, and has\n"
    "a mood. What it knows lives in four record files in the current directory.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not games: the programs are in /usr/bin, not /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the library packages the programs really link (the
# wide curses and terminfo libraries, the C++ runtime) with their versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without dpkg-shlibdeps CPack would quietly build a package that depends on
# nothing; the project config file stops it instead.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
# The package's time stamps, unless SOURCE_DATE_EPOCH says otherwise: the
# newest NEWS entry's date at midnight UTC, so that every build of one
# source gives the same bytes (cpack_options.cmake sets it).
set(CPACK_QUORVIN_SOURCE_DATE_EPOCH ${QUORVIN_NEWS_EPOCH})

# The served persona's system user, made from its sysusers.d file.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
