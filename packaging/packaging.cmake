# The install by package (runtime, development, programs), the CMake package files, and the
# Debian packages CPack builds from them: liborlex0, liborlex-dev, orlex, and python3-orlex when
# the Python module is built (ORLEX_PYTHON; its install rules are in python/).
# SPDX-License-Identifier: MIT
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORLEX_MAINTAINER "ORLEX developers <developers@orlex.invalid>"
    CACHE STRING "Maintainer of the Debian packages: name <address>")
set(ORLEX_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packaging)

# ---- the library ----
install(TARGETS orlex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES ${ORLEX_STATIC} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# A stripped install (CPack's) keeps the static library's symbols but drops its debug and
# comment sections.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/liborlex.a\")
endif()" COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/orlex/orlex.h ${PROJECT_SOURCE_DIR}/include/orlex/orlex.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The .pc file finds the prefix from where it lies, so a staged or moved install works.
file(RELATIVE_PATH ORLEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/api/orlex.pc.in ${ORLEX_PACKAGE_DIR}/orlex.pc @ONLY)
install(FILES ${ORLEX_PACKAGE_DIR}/orlex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# find_package(orlex CONFIG), the same way.
set(ORLEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orlex)
file(RELATIVE_PATH ORLEX_CMAKE_TO_PREFIX /prefix/${ORLEX_CMAKE_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orlexConfig.cmake.in ${ORLEX_PACKAGE_DIR}/orlexConfig.cmake
               @ONLY)
write_basic_package_version_file(${ORLEX_PACKAGE_DIR}/orlexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${ORLEX_PACKAGE_DIR}/orlexConfig.cmake ${ORLEX_PACKAGE_DIR}/orlexConfigVersion.cmake
        DESTINATION ${ORLEX_CMAKE_DIR} COMPONENT development)

# ---- the programs and their manual pages, compressed as installed ----
# The build tree's encoder and decoder are installed as orlex-encoder and orlex-decoder: on a
# system's path a package needs names that no other package can claim. A stripped install
# strips them as it strips the targets installed as they are.
foreach(program encoder decoder)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME orlex-${program} COMPONENT programs)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_STRIP}
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orlex-${program}\")
endif()" COMPONENT programs)
endforeach()
set(pages)
foreach(program encoder decoder)
  set(page ${PROJECT_SOURCE_DIR}/docs/${program}.1)
  if(EXISTS ${page})
    add_custom_command(OUTPUT ${ORLEX_PACKAGE_DIR}/orlex-${program}.1.gz
      COMMAND gzip -9n -c ${page} > ${ORLEX_PACKAGE_DIR}/orlex-${program}.1.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND pages ${ORLEX_PACKAGE_DIR}/orlex-${program}.1.gz)
  endif()
endforeach()
add_custom_target(orlex_manual_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# ---- each package's copyright and changelog, the format document ----
string(TIMESTAMP ORLEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${ORLEX_PACKAGE_DIR}/copyright @ONLY)
set(ORLEX_DEB_PACKAGES liborlex0 liborlex-dev orlex)
set(ORLEX_DEB_COMPONENTS runtime development programs)
if(ORLEX_PYTHON)
  list(APPEND ORLEX_DEB_PACKAGES python3-orlex)
  list(APPEND ORLEX_DEB_COMPONENTS python)
endif()
foreach(package component IN ZIP_LISTS ORLEX_DEB_PACKAGES ORLEX_DEB_COMPONENTS)
  set(ORLEX_DEB_PACKAGE ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${ORLEX_PACKAGE_DIR}/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${ORLEX_PACKAGE_DIR}/${package}/changelog.gz
    COMMAND gzip -9n -c ${ORLEX_PACKAGE_DIR}/${package}/changelog > ${ORLEX_PACKAGE_DIR}/${package}/changelog.gz
    DEPENDS ${ORLEX_PACKAGE_DIR}/${package}/changelog VERBATIM)
  list(APPEND changelogs ${ORLEX_PACKAGE_DIR}/${package}/changelog.gz)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${ORLEX_PACKAGE_DIR}/copyright ${ORLEX_PACKAGE_DIR}/${package}/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
add_custom_target(orlex_changelogs ALL DEPENDS ${changelogs})
# The format document, in the development package and beside the programs whose pages cite it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/liborlex-dev COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orlex COMPONENT programs)

# ---- CPack: one Debian package per component ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORLEX_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "the ORLEX developers")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ORLEX_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORLEX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Descriptions: the summary line, then the text; CPack indents it and marks empty lines.
string(CONCAT about
       "ORLEX compresses 16-bit two-channel PCM WAV files without loss and restores\n"
       "them byte for byte, header and trailing bytes included. Blocks are coded on\n"
       "worker threads with bounded memory, and the output is the same at every\n"
       "thread count.\n\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liborlex0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
       "lossless codec for 16-bit stereo WAV files - shared library\n" "${about}"
       "This package holds the shared library liborlex, whose C interface encodes,\n"
       "decodes and inspects files, memory images and host streams.")
# The ldconfig trigger and the shlibs file, given as control files. CPack also writes a postinst
# and a postrm that call ldconfig, which the trigger replaces: a script run after the build
# takes them out.
file(WRITE ${ORLEX_PACKAGE_DIR}/runtime/triggers "activate-noawait ldconfig\n")
file(WRITE ${ORLEX_PACKAGE_DIR}/runtime/shlibs
     "liborlex ${PROJECT_VERSION_MAJOR} liborlex0 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${ORLEX_PACKAGE_DIR}/runtime/triggers ${ORLEX_PACKAGE_DIR}/runtime/shlibs)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/drop_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborlex-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liborlex0 (= ${PROJECT_VERSION}), libxxhash-dev")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
       "lossless codec for 16-bit stereo WAV files - development files\n" "${about}"
       "This package holds the C header and the header-only C++ layer, the static\n"
       "library, the pkg-config and CMake package files, and the description of the\n"
       "file format.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME orlex)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION sound)
string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
       "lossless codec for 16-bit stereo WAV files - programs\n" "${about}"
       "This package holds the programs orlex (test, inspect and convert files),\n"
       "orlex-encoder and orlex-decoder, their manual pages and the description of\n"
       "the file format.")

# The Python module, for Debian's python3 of this release (the extension's ABI tag names it).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orlex)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Its dependencies name the interpreter python/ finds, after this file: python/ writes them into
# a file CPack reads when it runs.
if(ORLEX_PYTHON)
  set(CPACK_PROJECT_CONFIG_FILE ${ORLEX_PACKAGE_DIR}/python/depends.cmake)
  # The extension links liborlex.so.0 of this build, which the package liborlex0 brings.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/api)
endif()
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
       "lossless codec for 16-bit stereo WAV files - Python 3 module\n" "${about}"
       "This package holds the Python 3 module orlex, which reads (whole files or\n"
       "any range of them) and writes ORLEX files as numpy arrays, in the manner of\n"
       "the soundfile module, with its type stubs.")
include(CPack)
