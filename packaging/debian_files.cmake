# Run by cpack in the staging directory, before it builds the package: the
# files only a Debian package carries, which `cmake --install` leaves out.
# Set in CPackConfig.cmake: CPACK_TEXTPEEK_DEBIAN_FILES (pairs of a file and
# its place in the package), CPACK_TEXTPEEK_STRIP and CPACK_TEXTPEEK_PROGRAMS.
# The files are copied, not installed: cpack's DESTDIR is still set, and
# file(INSTALL) would add it a second time.

set(files ${CPACK_TEXTPEEK_DEBIAN_FILES})
while(files)
  list(POP_FRONT files source destination)
  set(target "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${destination}")
  get_filename_component(directory "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(COPY_FILE "${source}" "${target}")
endwhile()

# cpack strips the symbols; what the compilers noted of themselves goes too,
# as dh_strip does it.
foreach(program IN LISTS CPACK_TEXTPEEK_PROGRAMS)
  execute_process(COMMAND "${CPACK_TEXTPEEK_STRIP}" --remove-section=.comment --remove-section=.note
                          "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
