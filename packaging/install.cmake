# What `cmake --install` lays out and what `make package` (CPack) puts in the Debian package: the program,
# its man pages and shell completions, generated at build time from the program's own command table, and
# the documents Debian wants beside them. Included by the top-level CMakeLists.txt.
include(GNUInstallDirs)

# The man pages: tamlo-cli-man writes them from the flag definitions and the prose in its pages/ folder,
# then they are compressed as Debian wants (-n: no name or time stamp, so a rebuild gives the same bytes).
add_executable(tamlo-cli-man cmd/tamlo-cli-man/main.cpp)
target_link_libraries(tamlo-cli-man PRIVATE tamlo_core)
file(GLOB TAMLO_MAN_PROSE CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmd/tamlo-cli-man/pages/*.txt")
set(TAMLO_MAN_DIR "${CMAKE_CURRENT_BINARY_DIR}/man")
add_custom_command(
  OUTPUT "${TAMLO_MAN_DIR}/tamlo-cli.1"
  # Emptied first, so that the page of a removed command never lingers into the package.
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${TAMLO_MAN_DIR}"
  COMMAND tamlo-cli-man "${CMAKE_CURRENT_SOURCE_DIR}/cmd/tamlo-cli-man/pages" "${TAMLO_MAN_DIR}"
  COMMAND sh -c "gzip -9nkf \"$1\"/*.1" sh "${TAMLO_MAN_DIR}"
  DEPENDS tamlo-cli-man ${TAMLO_MAN_PROSE}
  COMMENT "Generating the man pages"
  VERBATIM)

# The completion scripts, printed by the program itself.
set(TAMLO_COMPLETION_DIR "${CMAKE_CURRENT_BINARY_DIR}/completions")
set(TAMLO_COMPLETION_FILES "")
foreach(shell IN ITEMS bash zsh fish)
  set(out "${TAMLO_COMPLETION_DIR}/tamlo-cli.${shell}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TAMLO_COMPLETION_DIR}"
    COMMAND sh -c "\"$1\" completion $2 > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"" sh "$<TARGET_FILE:tamlo-cli>" ${shell}
            "${out}"
    DEPENDS tamlo-cli
    COMMENT "Generating the ${shell} completion script"
    VERBATIM)
  list(APPEND TAMLO_COMPLETION_FILES "${out}")
endforeach()

# Debian wants a changelog in every package's documentation folder, compressed.
string(REGEX REPLACE "^v" "" TAMLO_PACKAGE_VERSION "${TAMLO_VERSION}")
if(NOT TAMLO_PACKAGE_VERSION MATCHES "^[0-9]")
  set(TAMLO_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(TAMLO_PACKAGE_MAINTAINER "tamlo-cli maintainers <maintainers@tamlo.ai>" CACHE STRING
    "Maintainer field of the Debian package")
# Honours SOURCE_DATE_EPOCH, so a reproducible build dates its entry as the release does.
string(TIMESTAMP TAMLO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/deb/changelog.in "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
  COMMAND gzip -9nkf "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog"
  VERBATIM)

add_custom_target(tamlo-docs ALL DEPENDS "${TAMLO_MAN_DIR}/tamlo-cli.1" ${TAMLO_COMPLETION_FILES}
                                         "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")

install(TARGETS tamlo-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${TAMLO_MAN_DIR}/" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" FILES_MATCHING PATTERN "*.1.gz")
install(FILES "${TAMLO_COMPLETION_DIR}/tamlo-cli.bash" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME tamlo-cli)
install(FILES "${TAMLO_COMPLETION_DIR}/tamlo-cli.zsh" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
        RENAME _tamlo-cli)
install(FILES "${TAMLO_COMPLETION_DIR}/tamlo-cli.fish" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
install(FILES README.md packaging/deb/copyright "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The one lintian finding that stays, with its reason in the file.
install(FILES packaging/deb/lintian-overrides DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME tamlo-cli)

# The Debian package: build/tamlo-cli_<version>_<arch>.deb. lintian passes it with no error and no warning
# (tests/e2e/test_package.py) but the statically linked zlib, overridden with its reason
# (packaging/deb/lintian-overrides). Its library dependencies are computed by
# dpkg-shlibdeps from the binary itself; ca-certificates is added because TLS verification reads the
# system's trust store at run time, which no library dependency pulls in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamlo-cli)
set(CPACK_PACKAGE_VERSION "${TAMLO_PACKAGE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TAMLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Tamlo embedding and retrieval service")
# CPack writes the summary as the synopsis line and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tamlo-cli embeds texts, files and folders into vectors over HTTP or gRPC,
queries and bulk-loads document corpora from a folder or an S3-compatible
bucket, resumably and in shards, scores retrieval quality as a CI gate and
obtains mTLS client certificates. Results are JSON on standard output.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAMLO_CONTROL_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
# Only the program's own files: a bare `cmake --install` of this project installs nothing else.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
