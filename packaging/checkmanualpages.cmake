# Run by CPack on the staged files, before it makes the package: every
# program the package installs must bring its manual page, so that a build
# without help2man (or one configured without manual pages) never becomes a
# package that silently lacks them. Reads CPACK_TEMPORARY_DIRECTORY (the
# staging folder), CPACK_PACKAGING_INSTALL_PREFIX, CPACK_KAVEL_BINDIR and
# CPACK_KAVEL_MANDIR.
set(prefix "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB programs LIST_DIRECTORIES false RELATIVE "${prefix}/${CPACK_KAVEL_BINDIR}"
     "${prefix}/${CPACK_KAVEL_BINDIR}/*")
set(without_page)
foreach(program IN LISTS programs)
    if(NOT EXISTS "${prefix}/${CPACK_KAVEL_MANDIR}/man1/${program}.1.gz")
        list(APPEND without_page ${program})
    endif()
endforeach()
if(without_page)
    list(JOIN without_page ", " without_page)
    message(FATAL_ERROR "No package made: no manual page for ${without_page}. The manual pages "
        "are made by help2man: install it (apt-get install help2man), configure the build folder "
        "again with -DKAVEL_WITH_MANUAL_PAGES=ON, build, and run cpack again.")
endif()
