# What `cmake --install` puts where, and the Debian package cpack makes of it.

include(GNUInstallDirs)

# Debian builds its packages hardened (dpkg-buildflags); so is this one.
target_link_options(textpeek PRIVATE -Wl,-z,relro,-z,now)
if(NOT TEXTPEEK_SANITIZE)
  target_compile_definitions(textpeek_core PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# Man pages and the Debian changelog go out compressed, reproducibly (no name,
# no time stamp in the header).
set(TEXTPEEK_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
function(textpeek_gzip source result)
  get_filename_component(name ${source} NAME)
  set(copy ${TEXTPEEK_PACKAGING_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  set(${result} ${copy}.gz PARENT_SCOPE)
endfunction()
textpeek_gzip(${PROJECT_SOURCE_DIR}/doc/textpeek.1 TEXTPEEK_MAN_PAGE)
textpeek_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog TEXTPEEK_DEBIAN_CHANGELOG)
add_custom_target(textpeek_packaging_files ALL DEPENDS ${TEXTPEEK_MAN_PAGE} ${TEXTPEEK_DEBIAN_CHANGELOG})

install(TARGETS textpeek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TEXTPEEK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Python client goes where the python3 of the install prefix looks for
# modules: under /usr, lib/python3/dist-packages (Debian's place for those of
# packages); under /usr/local, Debian's lib/python3.X/dist-packages; under a
# prefix Python does not search, lib/python3.X/site-packages. The prefix is
# the one given to `cmake --install`, so the directory is found then.
find_program(TEXTPEEK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TEXTPEEK_PYTHON3 python3)
set(TEXTPEEK_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python client is installed (relative to the prefix or absolute); empty: where ${TEXTPEEK_PYTHON3} looks")
if(NOT TEXTPEEK_PYTHON3 AND NOT TEXTPEEK_PYTHON_INSTALL_DIR)
  message(STATUS "python3 not found: the Python client goes to lib/python3/dist-packages")
endif()
install(CODE "
  set(textpeek_python [[${TEXTPEEK_PYTHON3}]])
  set(textpeek_python_dir [[${TEXTPEEK_PYTHON_INSTALL_DIR}]])
  set(textpeek_site_dir_script [[${PROJECT_SOURCE_DIR}/packaging/python_site_dir.py]])
  set(textpeek_module [[${PROJECT_SOURCE_DIR}/clients/python/textpeek.py]])
  set(textpeek_typed_marker [[${PROJECT_SOURCE_DIR}/clients/python/py.typed]])
  include([[${PROJECT_SOURCE_DIR}/packaging/install_python_client.cmake]])
" COMPONENT python_client)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME textpeek)
set(CPACK_PACKAGE_VENDOR "textpeek developers")
# The project has no mail address; the override in the package says so.
set(CPACK_PACKAGE_CONTACT "textpeek developers <textpeek@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast command server for looking into text files and directories")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "textpeek reads one command per line on standard input and answers on
standard output: whole files, record ranges, the first record holding a text,
marked sections and directory listings, byte-exact and fast, for people at a
console and for programs that drive it through pipes. The package also holds
its typed Python client (import textpeek).")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends only on the libraries dpkg-shlibdeps finds; /bin/sh and ls, which
# `d` runs, are essential.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_STRIP_FILES ON)
# The install runs with the prefix /usr itself (the staging directory goes in
# DESTDIR), so that the Python client's directory is found for /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_TEXTPEEK_DEBIAN_FILES
    ${PROJECT_SOURCE_DIR}/packaging/debian/copyright usr/share/doc/textpeek/copyright
    ${TEXTPEEK_DEBIAN_CHANGELOG} usr/share/doc/textpeek/changelog.Debian.gz
    ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides usr/share/lintian/overrides/textpeek)
set(CPACK_TEXTPEEK_STRIP ${CMAKE_STRIP})
set(CPACK_TEXTPEEK_PROGRAMS usr/${CMAKE_INSTALL_BINDIR}/textpeek)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_files.cmake)
include(CPack)
