# What `cmake --install` puts under the prefix for the benchmark program (component
# "client", the Debian package "vantorel").
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VANTOREL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions" CACHE STRING
    "Where the zsh completion is installed, relative to the prefix")

install(TARGETS vantorel RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT client)
install(FILES man/vantorel.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT client)
install(FILES completions/vantorel.bash
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME vantorel COMPONENT client)
install(FILES completions/_vantorel DESTINATION "${VANTOREL_ZSH_COMPLETION_DIR}"
        COMPONENT client)

vantorel_debian_package(client vantorel utils
  "CPU benchmark: peak FP rates, multiply-add passes, cache bandwidth"
  "Vantorel measures how fast an x86-64 processor computes: the peak scalar\nFP64 and SIMD FP32 rates on one core and on all cores, multiply-add passes\nover cache-resident arrays in FP64, FP32, FP16, INT8 and FP4, and the\nbandwidth of each cache level. It prints console tables, JSON or CSV and can\nsubmit results to a results server over HTTP.")
