# What `cmake --install` puts where (under CMAKE_INSTALL_PREFIX, /usr/local
# by default) and the Debian package `cpack -G DEB` makes of it (under /usr):
#   bin/zym3d, bin/asc2zym, bin/mesh2zym
#   share/man/man1/zym3d.1.gz, share/man/man1/asc2zym.1.gz, share/man/man1/mesh2zym.1.gz
#   share/zym3d/examples/<scene>/     the example scenes, to copy and render
#   share/doc/zym3d/README.md, share/doc/zym3d/docs/   the manual, its pictures
# scripts/test-package.sh checks both and renders with the installed programs.
include(GNUInstallDirs)

install(TARGETS zym3d asc2zym mesh2zym RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages are written in docs/man/ and installed compressed, as Debian
# keeps them; -n leaves the time out of the gzip header, so a rebuild makes
# the same bytes.
set(man_pages)
foreach(page zym3d asc2zym mesh2zym)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
    VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every example scene; tools/ holds the scripts that drew their images.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zym3d/examples
  PATTERN tools EXCLUDE)
# The README and the manual beside it in docs/, as in the repository, so that
# the README's links and the pictures the pages show are found where they are
# installed too; the man pages' sources are installed as man pages above.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.gif"
  PATTERN man EXCLUDE)

# The Debian package. dpkg-shlibdeps (package dpkg-dev) reads the programs'
# libraries and names the packages that hold them in Depends; what no
# library link shows is named here: the window's font, Liberation Sans,
# which the toolkit finds through fontconfig at run time.
set(CPACK_PACKAGE_NAME zym3d)
set(CPACK_PACKAGE_VENDOR zym3d)
set(CPACK_PACKAGE_CONTACT "zym3d developers <zym3d@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "deterministic ray tracer for animated scenes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zym3d renders the animation of a plain-text scene script by ray tracing:\n\
spheres, planes, rectangles and triangle meshes with texture images, point\n\
lights with shadows, reflection and refraction, into one PNG, BMP or\n\
linear-colour OpenEXR file per frame, the same bytes every time. asc2zym converts 3D Studio ASCII exports,\n\
mesh2zym OBJ, PLY, STL, glTF and 3DS files into the mesh files zym3d reads.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZYM_WINDOW)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # zym3d_VERSION_ARCH.deb
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
