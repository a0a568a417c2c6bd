# Runs at install time, when the prefix is known (cmake --install --prefix may
# change it): writes the service unit and the desktop entry with the program's
# installed path. ORVA_SOURCE_DIR, ORVA_BINDIR_NAME and ORVA_DATADIR come from the caller.
set(ORVA_BINDIR "${CMAKE_INSTALL_PREFIX}/${ORVA_BINDIR_NAME}")
set(ORVA_DESTINATION "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ORVA_DATADIR}")
foreach(generated "systemd/user/orva-vuradovid.service" "applications/orva-vuradovid.desktop")
  get_filename_component(name "${generated}" NAME)
  message(STATUS "Installing: ${ORVA_DESTINATION}/${generated}")
  configure_file("${ORVA_SOURCE_DIR}/packaging/${name}.in" "${ORVA_DESTINATION}/${generated}" @ONLY)
endforeach()
