# The Debian package, built by CPack (scripts/package): everything `cmake --install` puts in
# place, with the library dependencies computed by dpkg-shlibdeps.
# ZANDREL_PACKAGE_MAINTAINER comes from data/CMakeLists.txt, whose changelog names it too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZANDREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "peer-to-peer file sharing and chat client")
# CPack indents each line and turns the empty one into the paragraph mark.
set(CPACK_PACKAGE_DESCRIPTION
    "Zandrel is a client for a small peer-to-peer file-sharing network with
built-in chat. It serves files and folders from the folders you share,
searches the network, keeps a download queue and history that survive
restarts, and maps its port on your home router through UPnP.

The package holds the desktop client, its headless mode for machines
without a screen (with the user unit zandrel.service and zandrel ctl),
and zandrel-hub, the central server of a network.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the window's platform plugins, the
# embedded browser's process, and the opener of files and links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, libqt6webenginecore6-bin, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
