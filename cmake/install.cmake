# Install layout (PREFIX = CMAKE_INSTALL_PREFIX):
#   PREFIX/lib/veltra/sv, scan        the scanners, with sv's default data
#   PREFIX/lib/veltra/*.dat           (scan.dat, names.dat, clean.dat) beside sv
#   PREFIX/bin/sv, scan               relative symbolic links to the above
#   PREFIX/bin/svdata, msgfile        the data and message tools (and svserver)
#   PREFIX/share/man/man1/*.1         the manual pages (svserver.1 with svserver)
# The scanners look for their data, message and saved-options files in the
# directory of the program file, which they take from /proc/self/exe; that
# resolves the links in bin, so a run through PATH still finds the data in
# lib/veltra.
set(VELTRA_INSTALL_PROGDIR "lib/veltra" CACHE STRING
    "Directory, relative to the prefix, for sv, scan and sv's data files")

# The check record each scanner verifies at start-up covers the whole file,
# so it is written again after strip (cmake --install --strip strips right
# after copying each program).  selfcheck leaves a file whose record still
# matches alone.
function(veltra_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VELTRA_INSTALL_PROGDIR})
  set(flag "")
  if(target STREQUAL "scan")
    set(flag "--scan")
  endif()
  set(installed "${VELTRA_INSTALL_PROGDIR}/$<TARGET_FILE_NAME:${target}>")
  # The link in bin is relative when both directories are under the prefix,
  # so a tree moved whole (DESTDIR, a package) keeps working.
  set(link "${installed}")
  if(NOT IS_ABSOLUTE "${VELTRA_INSTALL_PROGDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    file(RELATIVE_PATH link "/p/${CMAKE_INSTALL_BINDIR}" "/p/${installed}")
  endif()
  install(CODE "
    function(veltra_under_prefix out dir)
      if(NOT IS_ABSOLUTE \"\${dir}\")
        set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
      endif()
      set(\${out} \"\$ENV{DESTDIR}\${dir}\" PARENT_SCOPE)
    endfunction()
    veltra_under_prefix(installed \"${installed}\")
    execute_process(COMMAND \"$<TARGET_FILE:selfcheck>\" ${flag} \"\${installed}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"selfcheck failed on \${installed}\")
    endif()
    veltra_under_prefix(bin \"${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Installing: \${bin}/$<TARGET_FILE_NAME:${target}> -> ${link}\")
    file(CREATE_LINK \"${link}\" \"\${bin}/$<TARGET_FILE_NAME:${target}>\" SYMBOLIC)
  ")
endfunction()

veltra_install_program(sv)
veltra_install_program(scan)
install(FILES $<TARGET_FILE_DIR:sv>/scan.dat $<TARGET_FILE_DIR:sv>/names.dat
              $<TARGET_FILE_DIR:sv>/clean.dat
        DESTINATION ${VELTRA_INSTALL_PROGDIR})

set(veltra_tools svdata msgfile)
set(veltra_pages sv scan svdata msgfile)
if(TARGET svserver)
  list(APPEND veltra_tools svserver)
  list(APPEND veltra_pages svserver)
endif()
install(TARGETS ${veltra_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

list(TRANSFORM veltra_pages PREPEND "${PROJECT_SOURCE_DIR}/man/")
list(TRANSFORM veltra_pages APPEND ".1")
install(FILES ${veltra_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
