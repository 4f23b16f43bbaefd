# Run by `cmake --install` and by cpack, so that the prefix is the one given
# then (`--prefix`), not the one configured. Installs clients/python/textpeek.py
# as the package textpeek with its py.typed marker: type checkers take the
# types of installed code only from packages that carry one (PEP 561), never
# from a lone module.
#
# Set by the install rule: textpeek_python (may be empty), textpeek_python_dir
# (the override, may be empty), textpeek_site_dir_script, textpeek_module,
# textpeek_typed_marker.

if(textpeek_python_dir)
  set(python_dir "${textpeek_python_dir}")
  if(NOT IS_ABSOLUTE "${python_dir}")
    set(python_dir "${CMAKE_INSTALL_PREFIX}/${python_dir}")
  endif()
elseif(textpeek_python)
  execute_process(COMMAND "${textpeek_python}" "${textpeek_site_dir_script}" "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE python_dir RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR python_dir STREQUAL "")
    message(FATAL_ERROR "${textpeek_python} could not name its module directory under ${CMAKE_INSTALL_PREFIX}; "
                        "set TEXTPEEK_PYTHON_INSTALL_DIR")
  endif()
else()
  # No Python to ask: Debian's place for the modules of packages.
  set(python_dir "${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages")
endif()

file(INSTALL DESTINATION "${python_dir}/textpeek" TYPE FILE RENAME __init__.py FILES "${textpeek_module}")
file(INSTALL DESTINATION "${python_dir}/textpeek" TYPE FILE FILES "${textpeek_typed_marker}")
