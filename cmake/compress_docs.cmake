# Run by CPack on its staging tree before the packages are built: manual pages and
# changelogs are stored compressed with gzip -9n (no name, no time stamp: reproducible).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(path MATCHES "/share/man/man[^/]+/[^/]+$|/share/doc/[^/]+/changelog$" AND
     NOT path MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${path}")
    endif()
  endif()
endforeach()
